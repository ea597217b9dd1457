# Sourced by the set-up scripts: installs Debian packages, and takes FTXUI's
# source and the miniaudio header from Debian 13's archive when the system
# has no packages of them. The private apt state lives in .deps/apt and
# reuses the mirror this machine already uses; /etc/apt is never changed.

deps_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deps_dir="$deps_root/.deps"
ftxui_version=5.0.0

say() {
  echo "setup: $*" >&2
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

apt_updated=0
apt_update_once() {
  if [ $apt_updated -eq 0 ]; then
    say "reading the package lists"
    as_root apt-get update -qq >&2
    apt_updated=1
  fi
}

# Installs whichever of the packages are missing, with apt's own progress.
apt_install() {
  local missing=()
  for pkg in "$@"; do
    is_installed "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt_update_once
  say "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Dpkg::Use-Pty=0 "${missing[@]}" >&2
}

# The first Debian mirror configured on this machine, in either sources format.
debian_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2}'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '/^deb / {for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) {print $i; break}}'
  } | grep -v -- '-security' | grep -i 'debian' | head -n 1 || true
}

next_debian_ready=0
# apt-get (or apt-cache, with "cache" first) against Debian 13's archive,
# with a state of its own in .deps/apt.
next_debian() {
  local tool=apt-get
  if [ "$1" = cache ]; then
    tool=apt-cache
    shift
  fi
  local apt_dir="$deps_dir/apt"
  local apt_opts=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq
  )
  if [ $next_debian_ready -eq 0 ]; then
    local mirror
    mirror="$(debian_mirror)"
    if [ -z "$mirror" ]; then
      say "no Debian mirror is configured in /etc/apt; install FTXUI $ftxui_version and miniaudio 0.11 by hand"
      return 1
    fi
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    cat >"$apt_dir/sources.list" <<SOURCES
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
SOURCES
    # Read at most once an hour: callers run in subshells, which forget
    # next_debian_ready.
    if [ -z "$(find "$apt_dir/updated" -mmin -60 2>/dev/null)" ]; then
      say "reading Debian 13's package lists into .deps/apt"
      apt-get "${apt_opts[@]}" update
      touch "$apt_dir/updated"
    fi
    next_debian_ready=1
  fi
  "$tool" "${apt_opts[@]}" "$@"
}

# The miniaudio.h that songdeck builds with: the system's, or one taken from
# Debian 13's libminiaudio-dev into .deps/prefix/include.
miniaudio_header() {
  local candidate
  for candidate in /usr/include/miniaudio.h /usr/include/miniaudio/miniaudio.h \
    "$deps_dir/prefix/include/miniaudio.h"; do
    if [ -f "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  # Callers use this in $(...), where a failing step would not stop the
  # script: each step says when it fails.
  local unpack="$deps_dir/apt/miniaudio" header
  say "downloading miniaudio's header from Debian 13"
  mkdir -p "$deps_dir/apt/cache" "$deps_dir/prefix/include"
  (cd "$deps_dir/apt/cache" && rm -f libminiaudio-dev_*.deb &&
    next_debian download libminiaudio-dev) || return 1
  rm -rf "$unpack"
  dpkg-deb -x "$deps_dir"/apt/cache/libminiaudio-dev_*.deb "$unpack" || return 1
  header="$(find "$unpack" -name miniaudio.h | head -n 1)"
  [ -n "$header" ] || { say "libminiaudio-dev holds no miniaudio.h"; return 1; }
  cp "$header" "$deps_dir/prefix/include/miniaudio.h" || return 1
  echo "$deps_dir/prefix/include/miniaudio.h"
}

# An unpacked FTXUI source tree exactly as released upstream (the original
# tarball of Debian 13's source package, without Debian's patches).
ftxui_source_dir() {
  local src="$deps_dir/src/ftxui-$ftxui_version"
  if [ ! -f "$src/.unpacked" ]; then
    local version download="$deps_dir/src/download"
    version="$(next_debian cache showsrc ftxui | awk '/^Version: / {print $2}' |
      grep "^$ftxui_version-" | head -n 1 || true)"
    if [ -z "$version" ]; then
      say "Debian 13's archive has no FTXUI $ftxui_version source package"
      return 1
    fi
    # dpkg-source unpacks the source package.
    apt_install dpkg-dev || return 1
    say "downloading FTXUI $ftxui_version's source from Debian 13"
    rm -rf "$download" "$src" && mkdir -p "$download"
    (cd "$download" && next_debian source --download-only "ftxui=$version" >/dev/null) ||
      return 1
    # apt has checked the files against the archive's signed index.
    dpkg-source --skip-patches --no-check -x "$download"/ftxui_*.dsc "$src" >/dev/null ||
      { say "could not unpack FTXUI's source"; return 1; }
    rm -rf "$download"
    touch "$src/.unpacked"
  fi
  echo "$src"
}
