# shellcheck shell=bash
# Sourced by the set-up scripts: installs Debian packages, takes FTXUI's
# source from Debian 13's archive when the system has no package of it,
# libsoxr's for the Windows build, and the miniaudio header from the newest
# Debian suite that has a safe 0.11 release. The private apt state lives in
# .deps/apt and reuses the mirror this machine already uses; /etc/apt is
# never changed.
#
# This file holds the versions and the installing of packages; each other
# job is a file of its own beside it, all sourced here:
#   private-apt.sh       apt with a state of its own, on Debian's suites
#   miniaudio-header.sh  the checked miniaudio header in .deps/miniaudio
#   sources.sh           FTXUI's and libsoxr's sources, the console fonts
#   build-dependency.sh  a dependency built from source into a prefix

deps_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deps_dir="$deps_root/.deps"
ftxui_version=5.0.0
# Older 0.11 releases crash on malformed WAV and FLAC files (invalid frees,
# wild pointers, reads past a table), so songdeck never builds with them,
# whatever the system has.
miniaudio_minimum_revision=25
miniaudio_dir="$deps_dir/miniaudio"
# The Windows build links libsoxr statically, built from the source of
# Debian 12's libsoxr0: the same release the other builds link as a shared
# library. Its original tarball is kept, to be shipped beside songdeck.exe.
soxr_version=0.1.3-4
soxr_orig_tarball="$deps_dir/src/libsoxr_${soxr_version%-*}.orig.tar.xz"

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

# PipeWire (pipewire-pulse is its PulseAudio server), which the tests and
# the benchmarks run privately beside PulseAudio. Debian enables PipeWire's
# user units for every user on install, which would replace a PulseAudio
# desktop's sound server at the next login: the links that the install adds
# to the users' units are taken away again, so that every desktop keeps the
# sound server its sessions had.
install_private_pipewire() {
  if command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
    return 0
  fi
  local before after link
  before="$(user_unit_links)"
  apt_install pipewire pipewire-pulse wireplumber dbus-daemon
  after="$(user_unit_links)"
  while read -r link; do
    [ -n "$link" ] && ! grep -qxF "$link" <<<"$before" && as_root rm -f "$link"
  done <<<"$after"
  return 0
}

# The links in the users' systemd units that enable PipeWire's.
user_unit_links() {
  find /etc/systemd/user -type l \( -lname '*pipewire*' -o -lname '*wireplumber*' \) \
    2>/dev/null | sort
}

deps_lib="$(dirname "${BASH_SOURCE[0]}")"
source "$deps_lib/private-apt.sh"
source "$deps_lib/miniaudio-header.sh"
source "$deps_lib/sources.sh"
source "$deps_lib/build-dependency.sh"
