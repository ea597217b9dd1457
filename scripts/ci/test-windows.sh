#!/usr/bin/env bash
# Cross-builds songdeck.exe, its unit tests and the console driver for
# Windows, runs the unit tests under Wine, then songdeck.exe under Wine with
# a private PulseAudio null sink (tests/e2e/test_windows.py): driven through
# console input records by the console driver, and a smoke run in tmux. Wine
# runs in a private prefix inside build-windows/, never in ~/.wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"

"$root/scripts/setup.sh" --tests
apt_install wine wine64
"$root/scripts/cross-build.sh" windows --tests

build="$root/build-windows"
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine stores file names in the character set of the Unix locale: without a
# UTF-8 one (a fresh Debian has no LANG), names that are not ASCII can be
# neither made nor opened.
export LC_ALL=C.UTF-8
# Wine must not try to reach a display, and its audio goes to the sink the
# smoke run starts (the unit tests' engines have no device).
unset DISPLAY WAYLAND_DISPLAY

# One Wine server for the whole run: Wine's first start takes 10 s or more.
# wineboot starts Wine's own services here, with their output going nowhere,
# so that they do not hold a test's output pipe open after it ends.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
say "starting Wine in $WINEPREFIX"
wine wineboot >/dev/null 2>&1
# Wine's desktop stays up until the server ends (tests/windows/hold_desktop.c
# says why).
wine "$build/tests/hold_desktop.exe" >/dev/null 2>&1 &

(cd "$build" && ctest --output-on-failure)

cd "$root/tests/e2e"
SONGDECK_EXE="$build/songdeck.exe" SONGDECK_CONSOLE_DRIVER="$build/tests/console_driver.exe" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v test_windows
