#!/usr/bin/env bash
# Builds songdeck and runs its benchmarks (Release build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
exec "$root/build/bench/songdeck_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"
