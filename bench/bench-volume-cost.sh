#!/usr/bin/env bash
# What a volume step costs on PulseAudio when the stream's own volume carries
# the gain, and when the engine does and the queue is mixed again in place
# (a sink with flat volumes), for a WAV and an MP3 song (see
# bench/volume_cost.py). Installs what it needs and builds in build-bench/;
# options go to the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
python3 "$root/bench/volume_cost.py" "$root/build-bench/songdeck" "$@"
