#!/usr/bin/env bash
# Cross-builds songdeck for another target into build-TARGET/:
#   windows  songdeck.exe for 64-bit Windows (MinGW-w64): one static .exe that
#            needs only KERNEL32.dll and msvcrt.dll
#   arm64    songdeck for Debian on 64-bit ARM (Raspberry Pi 3, 4, 5, Zero 2)
#   armhf    songdeck for Debian on 32-bit ARMv7 (Raspberry Pi 2 and later)
# FTXUI 5.0.0 comes from the same upstream source and miniaudio from the same
# checked header as the build for this machine. With --tests the unit tests
# are built too (scripts/test-windows.sh and scripts/test-arm.sh run them).
# Usage: scripts/cross-build.sh TARGET [--tests]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/cross.sh
source "$root/scripts/lib/cross.sh"

cross_target "${1:-}"
shift
build="$root/build-$cross_name"
cross_configure "$build" "$@"
cmake --build "$build" -j "$(nproc)" | sed -u '/Built target/d'
if [ "$cross_name" = windows ]; then
  "$cross_triplet-strip" "$build/songdeck.exe"
fi
