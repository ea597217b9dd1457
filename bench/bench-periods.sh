#!/usr/bin/env bash
# The table that chose songdeck's engine period: the break benchmark (see
# bench/bench-breaks.sh) with one songdeck build per period beside cmus,
# all in turn in one run. Each build is the checkout with only the period
# changed, made in build-bench-period-N/ from a copy of the source.
#   bench/bench-periods.sh [PERIODS [BREAK BENCHMARK OPTIONS...]]
#   e.g. bench/bench-periods.sh 85,90,100 --runs=8 --loads=2
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
periods="${1:-85,90,100}"
shift || true
prepare_bench
players=cmus
for period in ${periods//,/ }; do
  build="$root/build-bench-period-$period"
  edited="$(variant_source "$build" src/playback/engine_config.cpp \
    "s/kEnginePeriodMilliseconds = [0-9]*;/kEnginePeriodMilliseconds = $period;/")"
  grep -q "kEnginePeriodMilliseconds = $period;" "$edited"
  players+=",${period}ms=$(build_variant "$build")"
done
exec python3 "$root/bench/break_bench.py" "$root/build-bench/songdeck" --players="$players" "$@"
