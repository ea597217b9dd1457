#!/usr/bin/env bash
# Which sample-rate converter songs should go through: miniaudio's linear
# resampler beside libsoxr, libsamplerate and speexdsp, offline, on the same
# tones, with their cost taken in turn (see bench/resampler_choice.cpp).
# Installs the three libraries' development packages and builds in
# build-bench/. Usage: bench/bench-resamplers.sh [REPEATS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/deps.sh"
"$root/scripts/setup.sh" --tests
apt_install pkg-config libsoxr-dev libsamplerate0-dev libspeexdsp-dev
"$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
exec "$root/build-bench/bench/resampler_choice" "$@"
