#!/usr/bin/env bash
# Builds songdeck in build-bench/ and runs its benchmarks (Release build): the
# in-process benchmarks, then whole-process CPU of the player and of the sound
# server beside cmus, with and without PULSE_LATENCY_MSEC, and the delay from
# a key press to the sink, through a private PulseAudio null sink and, when
# installed, a headless PipeWire one. Options such as --latencies=unset,100
# --window=10 --servers=pulseaudio make it shorter, --in-process-only runs
# the in-process benchmarks alone (see bench/process_bench.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/bench-tools.sh"
prepare_bench
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
export SONGDECK_BENCH_SONGS="$songs"
exec python3 "$root/bench/process_bench.py" "$root/build-bench/songdeck" \
  "$root/build-bench/bench/songdeck_bench" "$songs" \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
