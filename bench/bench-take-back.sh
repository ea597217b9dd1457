#!/usr/bin/env bash
# What a change costs the player 5 s, 2 min and 10 min into a song: the CPU
# time of taking back a second of the mix and mixing it again, as a volume
# step does with the queue full and as Stop then Play does once
# (bench/take_back_cost.cpp), for a 320 kbit/s MP3, a FLAC and a WAV at
# 44.1 kHz and a 48 kHz WAV that the 44.1 kHz engine converts; with the
# player's decoders and with miniaudio's own (as songdeck had them before),
# in alternating order, each line a round's median of nine, with the time
# each took on the clock.
#   bench/bench-take-back.sh [ROUNDS] [--quota=PERCENT]   (default 3)
# --quota runs each measurement with that share of one core at the most, as
# on a slow board (a cgroup's CPU quota; as root, or with sudo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
rounds=3 quota=""
for arg in "$@"; do
  case "$arg" in
    --quota=*) quota="${arg#--quota=}" ;;
    [0-9]*) rounds="$arg" ;;
    *) echo "usage: $0 [ROUNDS] [--quota=PERCENT]" >&2; exit 2 ;;
  esac
done
if [ -n "$quota" ] && [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
prepare_bench
apt_install sox lame flac
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}/take-back"
if [ ! -f "$songs/wav48/song.wav" ]; then
  mkdir -p "$songs"/{mp3,flac,wav,wav48}
  # Ten minutes and ten seconds of a sweep over a tone.
  sox -n -r 44100 -c 2 -b 16 "$songs/wav/song.wav" synth 610 sine 200-4000 sine 440 vol 0.4
  sox -n -r 48000 -c 2 -b 16 "$songs/wav48/song.wav" synth 610 sine 200-4000 sine 440 vol 0.4
  lame --quiet -b 320 "$songs/wav/song.wav" "$songs/mp3/song.mp3"
  flac -s -f -o "$songs/flac/song.flac" "$songs/wav/song.wav"
fi
cost="$root/build-bench/bench/take_back_cost"
# With --quota, a cgroup that lets what runs in it use PERCENT of a core in
# every 100 ms: cgroup v2's cpu.max, or v1's CFS quota.
group=""
if [ -n "$quota" ]; then
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    group="/sys/fs/cgroup/songdeck-bench-$$"
    mkdir "$group"
    echo "$((quota * 1000)) 100000" >"$group/cpu.max"
  else
    group="/sys/fs/cgroup/cpu/songdeck-bench-$$"
    mkdir "$group"
    echo 100000 >"$group/cpu.cfs_period_us"
    echo "$((quota * 1000))" >"$group/cpu.cfs_quota_us"
  fi
  trap 'rmdir "$group"' EXIT
  echo "each measurement with at most $quota % of one core"
fi
measure() {
  if [ -n "$group" ]; then
    sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$group" "$@"
  else
    "$@"
  fi
}
for round in $(seq "$rounds"); do
  for kind in mp3 flac wav wav48; do
    decoders=(player miniaudio)
    [ $((round % 2)) -eq 0 ] && decoders=(miniaudio player)
    for decoder in "${decoders[@]}"; do
      option=()
      [ "$decoder" = miniaudio ] && option=(--miniaudio-decoders)
      measure "$cost" "$songs/$kind/" 44100 5 120 600 "${option[@]}" |
        sed "s/^/round $round, $kind, $decoder decoders, at /"
    done
  done
done
