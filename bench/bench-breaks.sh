#!/usr/bin/env bash
# Whether songdeck's music comes out whole on a busy machine: a 997 Hz tone
# played by songdeck and by cmus into a private PulseAudio null sink and a
# headless PipeWire one, with 0, 1, 2 and 4 busy loops per core beside the
# player, five runs of 30 s each; every gap, skip or repeat at the sink is
# counted, and in the same runs the delay from a key press to the sink for a
# volume step and for Stop (see bench/break_bench.py). Installs what it
# needs and builds in build-bench/; options such as --runs=2 --seconds=20
# --loads=2 --servers=pipewire make it shorter.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
exec python3 "$root/bench/break_bench.py" "$root/build-bench/songdeck" "$@"
