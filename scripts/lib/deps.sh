# Sourced by the set-up scripts: installs Debian packages, takes FTXUI's
# source from Debian 13's archive when the system has no package of it, and
# the miniaudio header from the newest Debian suite that has a safe 0.11
# release. The private apt state lives in .deps/apt and reuses the mirror
# this machine already uses; /etc/apt is never changed.

deps_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deps_dir="$deps_root/.deps"
ftxui_version=5.0.0
# Older 0.11 releases crash on malformed WAV and FLAC files (invalid frees,
# wild pointers, reads past a table), so songdeck never builds with them,
# whatever the system has.
miniaudio_minimum_revision=25
miniaudio_dir="$deps_dir/miniaudio"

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
# apt-get (or apt-cache, with "cache" first) against Debian's archive, with
# a state of its own in .deps/apt: Debian 13 (FTXUI's source) and, for
# miniaudio, every suite from stable to experimental, named by their
# aliases so that the list follows Debian's releases.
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
    # Testing's and unstable's lists expire within days; a mirror that serves
    # a dated snapshot of the archive keeps old ones. They are still checked
    # against the archive's signature, and only a miniaudio at or above the
    # version floor is taken from them.
    -o "Acquire::Check-Valid-Until=false"
  )
  if [ $next_debian_ready -eq 0 ]; then
    local mirror
    mirror="$(debian_mirror)"
    if [ -z "$mirror" ]; then
      say "no Debian mirror is configured in /etc/apt; install FTXUI $ftxui_version and miniaudio 0.11 by hand"
      return 1
    fi
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    cat >"$apt_dir/sources.list.new" <<SOURCES
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror stable main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror stable-backports main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror testing main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror unstable main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror experimental main
SOURCES
    # Lists read for other suites do not count.
    if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then
      rm -f "$apt_dir/updated"
    fi
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    # Read at most once an hour: callers run in subshells, which forget
    # next_debian_ready.
    if [ -z "$(find "$apt_dir/updated" -mmin -60 2>/dev/null)" ]; then
      say "reading the package lists of Debian's suites into .deps/apt"
      apt-get "${apt_opts[@]}" update
      touch "$apt_dir/updated"
    fi
    next_debian_ready=1
  fi
  "$tool" "${apt_opts[@]}" "$@"
}

# The version a miniaudio.h declares, as 0.11.25.
miniaudio_header_version() {
  awk '/^#define MA_VERSION_(MAJOR|MINOR|REVISION)[ \t]/ {v = v sep $3; sep = "."}
    END {print v}' "$1"
}

# The versions of libminiaudio-dev in Debian's suites, newest first.
libminiaudio_versions() {
  next_debian cache madison libminiaudio-dev | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
    sort -u -V -r
}

# Whether a miniaudio version is a 0.11 release songdeck may build with.
miniaudio_version_ok() {
  [[ "$1" =~ ^0\.11\.([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge $miniaudio_minimum_revision ]
}

# The folder whose miniaudio.h songdeck builds with: .deps/miniaudio/include,
# filled from the newest libminiaudio-dev of the 0.11 series, at least
# 0.11.25, that a Debian suite on this machine's mirror has. The system's own
# package is never used: Debian 12 has none and Debian 13 has 0.11.22.
miniaudio_include_dir() {
  local include="$miniaudio_dir/include"
  if [ -f "$include/miniaudio.h" ] &&
    miniaudio_version_ok "$(miniaudio_header_version "$include/miniaudio.h")"; then
    echo "$include"
    return 0
  fi
  # Callers use this in $(...), where a failing step would not stop the
  # script: each step says when it fails.
  local version
  version="$(libminiaudio_versions | while read -r candidate; do
      if miniaudio_version_ok "$candidate"; then
        echo "$candidate"
        break
      fi
    done)" || return 1
  if [ -z "$version" ]; then
    say "no Debian suite on this machine's mirror has miniaudio 0.11.$miniaudio_minimum_revision or a later 0.11 release"
    say "(older releases crash on malformed song files, and 0.12 changes the API); songdeck will not build with another"
    return 1
  fi
  local system
  system="$(dpkg-query -W -f='${Version}' libminiaudio-dev 2>/dev/null || true)"
  say "using miniaudio $version from Debian's archive, in .deps/miniaudio: releases before" \
    "0.11.$miniaudio_minimum_revision crash on malformed WAV and FLAC files" \
    "(the system's: ${system:-none})"
  fetch_miniaudio_header "$version" "$include" || return 1
  # Earlier set-ups put an older header beside FTXUI's, where it could be
  # found before this one.
  rm -f "$deps_dir/prefix/include/miniaudio.h"
  echo "$include"
}

# Puts the miniaudio.h of libminiaudio-dev at exactly `version` into the
# folder `include`.
fetch_miniaudio_header() {
  local version="$1" include="$2" unpack="$deps_dir/apt/miniaudio" header
  mkdir -p "$deps_dir/apt/cache"
  (cd "$deps_dir/apt/cache" && rm -f libminiaudio-dev_*.deb &&
    next_debian download "libminiaudio-dev=$version") || return 1
  rm -rf "$unpack" "$include"
  dpkg-deb -x "$deps_dir"/apt/cache/libminiaudio-dev_*.deb "$unpack" || return 1
  header="$(find "$unpack" -name miniaudio.h | head -n 1)"
  [ -n "$header" ] || { say "libminiaudio-dev holds no miniaudio.h"; return 1; }
  if [ "$(miniaudio_header_version "$header")" != "${version%%[+~-]*}" ]; then
    say "libminiaudio-dev $version holds a miniaudio.h of version $(miniaudio_header_version "$header")"
    return 1
  fi
  mkdir -p "$include"
  cp "$header" "$include/miniaudio.h"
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
