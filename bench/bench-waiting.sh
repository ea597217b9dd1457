#!/usr/bin/env bash
# songdeck's CPU while it waits and while it plays, beside the bare FTXUI
# panel under it (bench/ftxui_floor) and beside cmus, through the private
# PulseAudio and PipeWire null sinks (bench/waiting_bench.py).
# Usage: bench/bench-waiting.sh [--window=SECONDS] [--rounds=N] [--servers=LIST]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
exec python3 "$root/bench/waiting_bench.py" "$root/build-bench/songdeck" \
  "$root/build-bench/bench/ftxui_floor" "$@"
