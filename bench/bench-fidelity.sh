#!/usr/bin/env bash
# Whether songs whose sample rate is not the device's come out as their
# files hold them: tone songs at 44.1 to 192 kHz played by songdeck and by
# cmus into PulseAudio and PipeWire null sinks at 44.1 and 48 kHz, SINAD and
# level measured at the sink (see bench/fidelity_bench.py). Installs what it
# needs and builds in build-bench/. --with-linear (first) adds songdeck as
# it was before libsoxr: the checkout with miniaudio's linear interpolation
# converting songs, built in build-bench-linear/ from a copy of the source.
# --sink-rates=48000 --servers=pipewire and the like make it shorter,
# --json=FILE keeps the figures for a plot:
#   python3 bench/fidelity_bench.py --plot=OUT.svg LABEL=FILE...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
players="songdeck,cmus"
if [ "${1:-}" = --with-linear ]; then
  shift
  build="$root/build-bench-linear"
  edited="$(variant_source "$build" src/playback/player_engine.cpp \
    '/songs_config.resampling = /d')"
  if grep -q 'songs_config.resampling' "$edited"; then
    echo "bench-fidelity: could not take the conversion out of the copy" >&2
    exit 1
  fi
  linear="$(build_variant "$build")"
  players="songdeck,linear=$linear,cmus"
fi
exec python3 "$root/bench/fidelity_bench.py" "$root/build-bench/songdeck" --players="$players" "$@"
