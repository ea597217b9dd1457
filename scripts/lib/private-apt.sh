# shellcheck shell=bash
# Sourced by deps.sh: apt with a state of its own, reading Debian's suites
# from the mirror this machine already uses, so that /etc/apt is never
# changed.

# The first Debian mirror configured on this machine, in either sources format.
debian_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2}'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '/^deb / {for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) {print $i; break}}'
  } | grep -v -- '-security' | grep -i 'debian' | head -n 1 || true
}

# apt-get (or apt-cache, with "cache" first) with a state of its own in
# STATE_DIR, reading the archive lines SOURCES (a mirror is put in for
# MIRROR) from the mirror this machine already uses. Further options set up
# the state, such as another architecture; its lists are read again when the
# sources change, and at most once an hour otherwise.
#   private_apt STATE_DIR SOURCES [-o OPTION...] -- [cache] ARGS...
private_apt() {
  local apt_dir="$1" sources="$2" tool=apt-get extra=()
  shift 2
  while [ "$1" != -- ]; do
    extra+=("$1")
    shift
  done
  shift
  if [ "$1" = cache ]; then
    tool=apt-cache
    shift
  fi
  local apt_opts=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq
    # Testing's and unstable's lists expire within days; a mirror that serves
    # a dated snapshot of the archive keeps old ones. They are still checked
    # against the archive's signature.
    -o "Acquire::Check-Valid-Until=false"
    "${extra[@]}"
  )
  local mirror
  mirror="$(debian_mirror)"
  if [ -z "$mirror" ]; then
    say "no Debian mirror is configured in /etc/apt; install FTXUI $ftxui_version and miniaudio 0.11 by hand"
    return 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  sed "s|MIRROR|$mirror|" <<<"$sources" >"$apt_dir/sources.list.new"
  # Lists read for other suites do not count.
  if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then
    rm -f "$apt_dir/updated"
  fi
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  if [ -z "$(find "$apt_dir/updated" -mmin -60 2>/dev/null)" ]; then
    say "reading the package lists of Debian's suites into ${apt_dir#"$deps_root"/}"
    apt-get "${apt_opts[@]}" update || return 1
    touch "$apt_dir/updated"
  fi
  "$tool" "${apt_opts[@]}" "$@"
}

debian_keyring="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"

# private_apt in .deps/apt, with Debian 13 (FTXUI's source) and, for
# miniaudio, every suite from stable to experimental, named by their aliases
# so that the list follows Debian's releases.
next_debian() {
  private_apt "$deps_dir/apt" "deb [$debian_keyring] MIRROR trixie main
deb-src [$debian_keyring] MIRROR trixie main
deb [$debian_keyring] MIRROR stable main
deb [$debian_keyring] MIRROR stable-backports main
deb [$debian_keyring] MIRROR testing main
deb [$debian_keyring] MIRROR unstable main
deb [$debian_keyring] MIRROR experimental main" -- "$@"
}
