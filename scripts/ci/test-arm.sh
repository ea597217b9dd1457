#!/usr/bin/env bash
# Cross-builds songdeck and its unit tests for arm64 and armhf and runs the
# unit tests under qemu-user, with Debian 12's libraries for each
# architecture; then the end-to-end player suite (tests/e2e/test_player.py)
# runs the emulated arm64 player in tmux against a private PulseAudio null
# sink, so what the speaker gets is checked on an ARM build too: the
# emulated player loads the arm64 libpulse0. The suite's valgrind run and
# its thread-limit case are skipped: valgrind cannot follow an emulated
# program, and qemu-user itself needs the threads that case denies.
#
# Nothing is registered with the kernel: CTest and the suite start qemu-user
# themselves. Installing qemu-user-static registers its emulators with
# binfmt_misc where a binfmt manager (binfmt-support) is installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/cross.sh
source "$root/scripts/lib/cross.sh"

"$root/scripts/setup.sh" --tests
for arch in arm64 armhf; do
  "$root/scripts/cross-build.sh" "$arch" --tests
  say "the $arch unit tests under qemu-user"
  (cd "$root/build-$arch" && ctest --output-on-failure)
done

cross_target arm64
say "the end-to-end player suite with the arm64 build under qemu-user"
cd "$root/tests/e2e"
SONGDECK="$root/build-arm64/songdeck" SONGDECK_EMULATOR="$(cross_emulator_command)" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v test_player
