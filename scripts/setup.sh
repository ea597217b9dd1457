#!/usr/bin/env bash
# Installs what songdeck needs to build and test, and nothing twice.
#
# FTXUI 5 and miniaudio 0.11 come from the system's packages where the
# distribution has them (Debian 13 and later). On Debian 12 they are taken
# from Debian 13's archive through apt with a private state directory that
# reuses the mirror this machine already uses; the system's apt setup is
# never changed. They land in .deps/prefix inside the project.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
prefix="$deps/prefix"
ftxui_version=5.0.0

have_system_deps() {
  [ -f /usr/include/miniaudio.h ] || [ -f /usr/include/miniaudio/miniaudio.h ] || return 1
  compgen -G '/usr/lib/*/cmake/ftxui/ftxui-config.cmake' >/dev/null ||
    compgen -G '/usr/lib/cmake/ftxui/ftxui-config.cmake' >/dev/null
}

have_local_deps() {
  [ -f "$prefix/include/miniaudio.h" ] && [ -f "$prefix/.ftxui-$ftxui_version" ]
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ $apt_updated -eq 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# The first Debian mirror configured on this machine, in either sources format.
debian_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2}'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '/^deb / {for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) {print $i; break}}'
  } | grep -v -- '-security' | grep -i 'debian' | head -n 1 || true
}

install_from_next_debian() {
  local mirror apt_dir
  mirror="$(debian_mirror)"
  if [ -z "$mirror" ]; then
    echo "setup: no Debian mirror is configured in /etc/apt; install FTXUI $ftxui_version and miniaudio 0.11 by hand" >&2
    exit 1
  fi
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/src" "$prefix"
  cat >"$apt_dir/sources.list" <<SOURCES
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
SOURCES
  local apt_opts=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq
  )
  apt-get "${apt_opts[@]}" update

  if [ ! -f "$prefix/include/miniaudio.h" ]; then
    (cd "$apt_dir/cache" && rm -f libminiaudio-dev_*.deb && apt-get "${apt_opts[@]}" download libminiaudio-dev)
    dpkg-deb -x "$apt_dir"/cache/libminiaudio-dev_*.deb "$apt_dir/miniaudio"
    local header
    header="$(find "$apt_dir/miniaudio" -name miniaudio.h | head -n 1)"
    mkdir -p "$prefix/include"
    cp "$header" "$prefix/include/miniaudio.h"
  fi

  if [ ! -f "$prefix/.ftxui-$ftxui_version" ]; then
    rm -rf "$apt_dir/src" && mkdir -p "$apt_dir/src"
    local version
    version="$(apt-cache "${apt_opts[@]}" showsrc ftxui | awk '/^Version: / {print $2}' |
      grep "^$ftxui_version-" | head -n 1 || true)"
    if [ -z "$version" ]; then
      echo "setup: Debian 13's archive has no FTXUI $ftxui_version source package" >&2
      exit 1
    fi
    (cd "$apt_dir/src" && apt-get "${apt_opts[@]}" source "ftxui=$version" >/dev/null)
    local src
    src="$(find "$apt_dir/src" -maxdepth 1 -type d -name "ftxui-*" | head -n 1)"
    cmake -S "$src" -B "$apt_dir/ftxui-build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
      -DFTXUI_BUILD_EXAMPLES=OFF -DFTXUI_BUILD_DOCS=OFF -DFTXUI_BUILD_TESTS=OFF \
      -DFTXUI_ENABLE_INSTALL=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
    cmake --build "$apt_dir/ftxui-build" -j "$(nproc)" >/dev/null
    cmake --install "$apt_dir/ftxui-build" >/dev/null
    touch "$prefix/.ftxui-$ftxui_version"
  fi
}

# Build tools and what the tests drive: a real terminal, a sound server and
# its recorder, and the encoders that make the benchmark's songs.
apt_install build-essential cmake pkg-config dpkg-dev libgtest-dev libbenchmark-dev \
  python3 procps tmux pulseaudio pulseaudio-utils flac lame valgrind

if have_system_deps || have_local_deps; then
  exit 0
fi
if [ $apt_updated -eq 0 ]; then
  as_root apt-get update -qq
  apt_updated=1
fi
if apt-cache show libftxui-dev 2>/dev/null | grep -q '^Version: 5' &&
  apt-cache show libminiaudio-dev >/dev/null 2>&1; then
  apt_install libftxui-dev libminiaudio-dev
  exit 0
fi
install_from_next_debian
