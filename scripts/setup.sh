#!/usr/bin/env bash
# Installs what songdeck needs, and nothing twice.
#   scripts/setup.sh          what building and running the player needs
#   scripts/setup.sh --tests  that, and what the tests and benchmarks need
#
# libsoxr comes from the system's packages. FTXUI 5 comes from them where
# the distribution has it (Debian 13 and later); on Debian 12 it is built
# from Debian 13's source into .deps/prefix. The miniaudio header always comes from the newest Debian
# suite that has 0.11.25 or a later 0.11 release, unpacked into
# .deps/miniaudio: the systems' own packages are older. Both are fetched
# through apt with a private state directory that reuses the mirror this
# machine already uses.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/deps.sh"

prefix="$deps_dir/prefix"

have_system_ftxui() {
  compgen -G '/usr/lib/*/cmake/ftxui/ftxui-config.cmake' >/dev/null ||
    compgen -G '/usr/lib/cmake/ftxui/ftxui-config.cmake' >/dev/null
}

have_local_ftxui() {
  [ -f "$prefix/.ftxui-$ftxui_version" ]
}

# Debian's pulseaudio package enables itself for every user's sessions when
# it is installed. The tests only need its daemon, which they run privately,
# so that is undone: a desktop keeps the sound server its sessions had (on
# current desktops PipeWire's pipewire-pulse) and gets no second one.
keep_user_sound_servers() {
  if command -v systemctl >/dev/null; then
    as_root systemctl --global --quiet disable pulseaudio.service pulseaudio.socket
  else
    as_root rm -f /etc/systemd/user/default.target.wants/pulseaudio.service \
      /etc/systemd/user/sockets.target.wants/pulseaudio.socket
  fi
}

# Making the private state's download folders and building FTXUI need
# Debian's source tools; libsoxr converts songs to the device's rate; the
# PulseAudio and ALSA outputs are built against libpulse's and libasound's
# headers (they open the libraries when songdeck starts).
apt_install build-essential cmake dpkg-dev libsoxr-dev libpulse-dev libasound2-dev

if [ "${1:-}" = --tests ]; then
  # What the tests drive: a real terminal, a sound server of their own and its
  # recorder, and valgrind.
  pulseaudio_was_installed=0
  is_installed pulseaudio && pulseaudio_was_installed=1
  apt_install libgtest-dev libbenchmark-dev python3 procps tmux pulseaudio pulseaudio-utils \
    valgrind
  if [ $pulseaudio_was_installed -eq 0 ]; then
    keep_user_sound_servers
  fi
  # The end-to-end tests judge the sink of PipeWire's server too.
  install_private_pipewire
  # What the Linux console can draw of the panel is checked against these.
  console_fonts_dir >/dev/null
fi

miniaudio_include_dir >/dev/null
if have_system_ftxui || have_local_ftxui; then
  exit 0
fi
apt_update_once
if apt-cache show libftxui-dev 2>/dev/null | grep -q '^Version: 5'; then
  apt_install libftxui-dev
  exit 0
fi
build_dependency_into ftxui "$prefix"
