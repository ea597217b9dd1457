#!/usr/bin/env bash
# How long after the key Stop and a volume step are heard at the sink, for
# songdeck beside cmus on a PulseAudio and a PipeWire null sink, in
# alternating order (see bench/delay_bench.py). --before=COMMIT also builds
# the player as it was at COMMIT and measures it beside today's. Installs
# what it needs and builds in build-bench/; other options go to the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
players="songdeck,cmus"
args=()
for arg in "$@"; do
  case "$arg" in
    --before=*)
      commit="${arg#--before=}"
      commit_source "$root/build-bench-before" "$commit"
      players="songdeck,before=$(build_variant "$root/build-bench-before"),cmus"
      ;;
    *) args+=("$arg") ;;
  esac
done
exec python3 "$root/bench/delay_bench.py" "$root/build-bench/songdeck" --players="$players" \
  "${args[@]}"
