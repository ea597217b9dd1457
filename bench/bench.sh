#!/usr/bin/env bash
# Builds songdeck in build-bench/ and runs its benchmarks (Release build): the
# in-process benchmarks, then whole-process CPU of the player and of the sound
# server beside cmus, with and without PULSE_LATENCY_MSEC, and the delay from
# a key press to the sink, through a private PulseAudio null sink and, when
# installed, a headless PipeWire one. Options such as --latencies=unset,100
# --window=10 --servers=pulseaudio make it shorter, --in-process-only runs
# the in-process benchmarks alone and --whole-process-only (first) leaves
# them out (see bench/process_bench.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
export SONGDECK_BENCH_SONGS="$songs"
# --whole-process-only leaves the in-process benchmarks out (they make the
# songs, so one run of them must come first).
bench_binary="$root/build-bench/bench/songdeck_bench"
if [ "${1:-}" = --whole-process-only ]; then
  bench_binary=-
  shift
fi
exec python3 "$root/bench/process_bench.py" "$root/build-bench/songdeck" \
  "$bench_binary" "$songs" \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
