#!/usr/bin/env bash
# Cross-builds songdeck for another target into build-TARGET/:
#   windows  songdeck.exe for 64-bit Windows (MinGW-w64): one static .exe that
#            needs only KERNEL32.dll and msvcrt.dll
#   arm64    songdeck for Debian on 64-bit ARM (Raspberry Pi 3, 4, 5, Zero 2)
#   armhf    songdeck for Debian on 32-bit ARMv7 (Raspberry Pi 2 and later)
# FTXUI 5.0.0 comes from the same upstream source and miniaudio from the same
# checked header as the build for this machine. With --tests the unit tests
# are built too (scripts/ci/test-windows.sh and scripts/ci/test-arm.sh run them).
# songdeck.exe contains libsoxr (LGPL 2.1) linked statically, so what a user
# needs to relink it with another libsoxr, and the notices, are put beside it
# (ship_relink_kit).
# Usage: scripts/cross-build.sh TARGET [--tests]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/cross.sh
source "$root/scripts/lib/cross.sh"

# The LGPL 2.1 (section 6) lets a program contain the library statically when
# its users get what they need to relink it with a changed one: libsoxr's
# source as Debian ships it (its original tarball, untouched; Debian's patch
# is not applied), its licence, and songdeck's own source, which builds with
# any libsoxr given as SOXR_INCLUDE_DIR and SOXR_LIBRARY.
ship_relink_kit() {
  local build="$1" src archive="$1/songdeck-source.tar.gz"
  src="$(soxr_source_dir)"
  rm -f "$build"/libsoxr_*.orig.tar.xz "$archive"
  cp "$soxr_orig_tarball" "$src/COPYING.LGPL" "$build/"
  # The notices of what the .exe contains, as the licences of FTXUI and of
  # libsoxr's PFFFT code ask of a program handed on.
  cp "$root/doc/copyright" "$build/copyright.txt"
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]; then
    git -C "$root" archive --format=tar.gz --prefix=songdeck/ -o "$archive" HEAD
    if ! git -C "$root" diff --quiet HEAD; then
      say "songdeck-source.tar.gz holds the last commit; the changes not committed are not in it"
    fi
  else
    say "$root is not a git checkout: put songdeck's source beside songdeck.exe before handing it on"
  fi
}

cross_target "${1:-}"
shift
build="$root/build-$cross_name"
cross_configure "$build" "$@"
cmake --build "$build" -j "$(nproc)" | sed -u '/Built target/d'
if [ "$cross_name" = windows ]; then
  "$cross_triplet-strip" "$build/songdeck.exe"
  ship_relink_kit "$build"
fi
