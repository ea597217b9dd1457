#!/usr/bin/env bash
# How often PulseAudio aborts when songdeck quits while the sink's monitor is
# recorded, beside cmus, idle and with two busy loops per core (see
# bench/quit_abort.py). Installs what it needs and builds in build-bench/;
# 500 quits of each player per load take about an hour: --quits=100 is
# quicker.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
exec python3 "$root/bench/quit_abort.py" "$root/build-bench/songdeck" "$@"
