#!/usr/bin/env bash
# Builds songdeck and runs its benchmarks (Release build): the in-process
# benchmarks, then whole-process CPU and memory beside cmus, all through a
# private PulseAudio null sink. Takes about five minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
if ! command -v cmus >/dev/null; then
  # The player the CPU figures are compared with.
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq cmus >/dev/null; else sudo apt-get install -y -qq cmus >/dev/null; fi
fi
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
export SONGDECK_BENCH_SONGS="$songs"
exec python3 "$root/bench/process_bench.py" "$root/build/songdeck" \
  "$root/build/bench/songdeck_bench" "$songs" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
