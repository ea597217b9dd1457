#!/usr/bin/env bash
# Whether songs whose sample rate is not the device's come out as their
# files hold them: tone songs at 44.1 to 192 kHz played by songdeck and by
# cmus into PulseAudio and PipeWire null sinks at 44.1 and 48 kHz, SINAD and
# level measured at the sink (see bench/fidelity_bench.py). Installs what it
# needs and builds in build-bench/; --sink-rates=48000 --servers=pipewire
# and the like make it shorter, --json=FILE keeps the figures for a plot:
#   python3 bench/fidelity_bench.py --plot=OUT.svg LABEL=FILE...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/bench-tools.sh"
prepare_bench
exec python3 "$root/bench/fidelity_bench.py" "$root/build-bench/songdeck" "$@"
