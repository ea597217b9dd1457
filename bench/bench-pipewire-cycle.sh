#!/usr/bin/env bash
# What a shorter cycle of PipeWire's graph costs the server while songdeck
# plays, through the private PipeWire null sink (bench/pipewire_cycle.py).
# Usage: bench/bench-pipewire-cycle.sh [--window=SECONDS] [--rounds=N] [--quanta=LIST]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
exec python3 "$root/bench/pipewire_cycle.py" "$root/build-bench/songdeck" "$@"
