#!/usr/bin/env bash
# Builds songdeck in build-bench/ and runs its benchmarks (Release build): the
# in-process benchmarks, then whole-process CPU of the player and of the sound
# server beside cmus, with and without PULSE_LATENCY_MSEC, and the delay from
# a key press to the sink, through a private PulseAudio null sink and, when
# installed, a headless PipeWire one. Takes about 27 minutes; options such as
# --latencies=unset,100 --window=10 --servers=pulseaudio make it shorter
# (see bench/process_bench.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# cmus is the player the CPU figures are compared with; flac and lame make
# the benchmark's songs.
source "$root/scripts/lib/deps.sh"
apt_install cmus flac lame
# PipeWire (pipewire-pulse is its PulseAudio server) is the other sound server
# measured. Debian enables its user units for every user on install, which
# would replace a PulseAudio desktop's sound server at the next login: the
# units that were not enabled before are disabled again.
if ! command -v pipewire-pulse >/dev/null; then
  units=(pipewire.socket pipewire.service pipewire-pulse.socket pipewire-pulse.service
    wireplumber.service)
  before=()
  for unit in "${units[@]}"; do
    before+=("$(systemctl --global is-enabled "$unit" 2>/dev/null || true)")
  done
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    pipewire pipewire-pulse wireplumber dbus-daemon >/dev/null
  for i in "${!units[@]}"; do
    if [ "${before[$i]}" != enabled ]; then
      "${sudo[@]}" systemctl --global disable "${units[$i]}" 2>/dev/null || true
    fi
  done
fi
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
export SONGDECK_BENCH_SONGS="$songs"
exec python3 "$root/bench/process_bench.py" "$root/build-bench/songdeck" \
  "$root/build-bench/bench/songdeck_bench" "$songs" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
