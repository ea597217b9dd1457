#!/usr/bin/env bash
# How long after the key Stop, Play, Reset and a volume step are heard at the sink, for
# songdeck beside cmus on a PulseAudio and a PipeWire null sink, in
# alternating order (see bench/delay_bench.py). --before=COMMIT also builds
# the player as it was at COMMIT and measures it beside today's. Installs
# what it needs and builds in build-bench/; other options go to the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
run_beside_before delay_bench.py "$@"
