#!/usr/bin/env bash
# Peak memory of the arm64 and armhf builds under qemu-user, playing the
# benchmark's ten songs per format (made by the benchmark binary in
# /tmp/songdeck-bench, or $SONGDECK_BENCH_SONGS), beside this machine's
# build (bench/peak_memory.py). Emulation says nothing about a board's CPU
# time or speed, so only memory is measured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/cross.sh
source "$root/scripts/lib/cross.sh"

"$root/scripts/setup.sh" --tests
apt_install flac lame
"$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
SONGDECK_BENCH_SONGS="$songs" "$root/build-bench/bench/songdeck_bench" \
  --benchmark_filter=BM_ReadSongBytes >/dev/null

cd "$root/bench"
export PYTHONDONTWRITEBYTECODE=1
python3 peak_memory.py "$root/build-bench/songdeck" "$songs"
for arch in arm64 armhf; do
  "$root/scripts/cross-build.sh" "$arch"
  cross_target "$arch"
  SONGDECK_EMULATOR="$(cross_emulator_command)" \
    python3 peak_memory.py "$root/build-$arch/songdeck" "$songs"
done
