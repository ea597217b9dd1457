#!/usr/bin/env bash
# Runs the built player in real terminal emulators on a private X server
# (tests/e2e/test_terminals.py): xterm with light and with dark colours,
# xfce4-terminal (VTE, the widget of GNOME Terminal) light and dark, kitty
# and Alacritty (OpenGL, drawn by Mesa's software renderer here), each
# driven by real X key presses, clicks and a drag, judged by screenshots and
# by a private PulseAudio null sink. Installs the terminals and the X tools
# first.
# Usage: scripts/ci/test-terminals.sh [--screenshots DIR] [TERMINAL...]
#   --screenshots DIR  keeps a picture of the panel in each terminal in DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"

shots=""
if [ "${1:-}" = "--screenshots" ]; then
  shots="$(mkdir -p "$2" && cd "$2" && pwd)"
  shift 2
fi
terminals=("$@")
[ ${#terminals[@]} -gt 0 ] ||
  terminals=(xterm-light xterm-dark xfce4-terminal-light xfce4-terminal kitty alacritty)

"$root/scripts/setup.sh" --tests
apt_install xvfb xdotool imagemagick fonts-dejavu-core xterm xfce4-terminal kitty alacritty
"$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_TESTS=ON -DSONGDECK_BUILD_BENCHMARKS=ON

cd "$root/tests/e2e"
SONGDECK="$root/build/songdeck" SONGDECK_TERMINALS="${terminals[*]}" SONGDECK_SCREENSHOTS="$shots" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v test_terminals
