#!/usr/bin/env bash
# How long songdeck takes to draw its panel when its songs come from slow
# storage, as from a Raspberry Pi's SD card. Ten 3-minute FLAC songs (the
# benchmarks' tune, bench/big_files.py, encoded by flac as the other
# benchmarks encode it) lie in a folder on a disk; the page cache is dropped
# and the player's reads, of its own program and libraries as of the songs,
# are throttled to RATE MB/s by the kernel's block I/O controller (cgroup v2
# io.max, or v1 blkio where the machine mounts that). songdeck runs in tmux,
# and the time is from its start to its panel's lowest edge on the screen.
# Beside it, in each run: the same files read by cat under the same throttle
# from a cold cache (what reading them alone costs), and the panel again with
# the songs in the page cache.
#
# Usage: bench/bench-slow-storage.sh [--rate=MB_PER_S] [--runs=N] [--player=PATH]
#   --rate    the throttle, in MB (10^6 bytes) a second; default 20
#   --runs    default 1: every run drops the whole machine's page cache
#   --player  a built songdeck; otherwise songdeck is built in build-bench/
# The songs are made once in $SONGDECK_SLOW_SONGS (default
# /var/tmp/songdeck-slow-storage, which must be on a disk, not tmpfs). The
# cache and the throttle need root: the script asks with sudo once the
# player is built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/deps.sh"

rate=20 runs=1 player=""
for arg in "$@"; do
  case "$arg" in
    --rate=*) rate="${arg#--rate=}" ;;
    --runs=*) runs="${arg#--runs=}" ;;
    --player=*) player="$(realpath "${arg#--player=}")" ;;
    *) echo "usage: $0 [--rate=MB_PER_S] [--runs=N] [--player=PATH]" >&2; exit 2 ;;
  esac
done
folder="${SONGDECK_SLOW_SONGS:-/var/tmp/songdeck-slow-storage}"

if [ -z "$player" ]; then
  "$root/scripts/setup.sh" --tests
  "$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
  player="$root/build-bench/songdeck"
fi
apt_install flac tmux

if [ ! -f "$folder/songs/song9.flac" ]; then
  echo "making ten 3-minute FLAC songs in $folder/songs" >&2
  mkdir -p "$folder/songs"
  PYTHONDONTWRITEBYTECODE=1 python3 - "$root/bench" "$folder/tune.wav" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from big_files import TUNE_SECONDS, tune_pcm, wav_header
pcm = tune_pcm() * (180 // TUNE_SECONDS)
with open(sys.argv[2], "wb") as out:
    out.write(wav_header(len(pcm)) + pcm)
PY
  flac -s -f -o "$folder/songs/song0.flac" "$folder/tune.wav"
  rm "$folder/tune.wav"
  for i in 1 2 3 4 5 6 7 8 9; do
    cp "$folder/songs/song0.flac" "$folder/songs/song$i.flac"
  done
fi

if [ "$(id -u)" -ne 0 ]; then
  exec sudo SONGDECK_SLOW_SONGS="$folder" "$0" --rate="$rate" --runs="$runs" --player="$player"
fi

# The disk the songs are on: the throttle applies to a whole disk.
disk="$(findmnt -n -o MAJ:MIN --target "$folder/songs" | tr -d ' ')"
if [ "${disk%%:*}" = 0 ]; then
  echo "$folder is not on a disk (tmpfs or the like): set SONGDECK_SLOW_SONGS to a folder that is" >&2
  exit 1
fi
if [ -e "/sys/dev/block/$disk/partition" ]; then
  disk="$(cat "$(realpath "/sys/dev/block/$disk/..")/dev")"
fi
bytes=$((rate * 1000000))

# A control group whose reads from that disk the kernel holds to the rate.
group="" how=""
v2="$(findmnt -n -t cgroup2 -o TARGET | head -n 1)"
v1="$(findmnt -n -t cgroup -O blkio -o TARGET | head -n 1)"
if [ -n "$v2" ] && grep -qw io "$v2/cgroup.controllers"; then
  grep -qw io "$v2/cgroup.subtree_control" || echo +io >"$v2/cgroup.subtree_control"
  group="$v2/songdeck-slow-storage"
  mkdir -p "$group"
  echo "$disk rbps=$bytes" >"$group/io.max"
  how="cgroup v2 io.max"
elif [ -n "$v1" ]; then
  group="$v1/songdeck-slow-storage"
  mkdir -p "$group"
  echo "$disk $bytes" >"$group/blkio.throttle.read_bps_device"
  how="cgroup v1 blkio.throttle.read_bps_device"
else
  echo "this kernel offers no block I/O controller (cgroup v2 io or v1 blkio): reads cannot be throttled here" >&2
  exit 1
fi

work="$(mktemp -d /tmp/songdeck-slow-storage-XXXXXX)"
tmux_socket="$work/tmux"
finish() {
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  # The group can go once the processes in it have ended.
  for _ in $(seq 50); do
    rmdir "$group" 2>/dev/null && break
    sleep 0.1
  done
  rm -rf "$work"
}
trap finish EXIT

drop_page_cache() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

now() {
  date +%s.%N
}

seconds_between() {
  awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", b - a}'
}

# Runs a command in the throttled group.
in_group() {
  sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$group/cgroup.procs" "$@"
}

# Starts songdeck in the throttled group in a tmux window, and prints the
# seconds until its panel's lowest edge is on the screen; Enter then ends it.
panel_seconds() {
  local started ended
  started="$(now)"
  tmux -S "$tmux_socket" new-session -d -s player -x 100 -y 40 \
    "sh -c 'echo \$\$ >\"\$1\"; cd \"\$2\" && exec \"\$3\"' sh '$group/cgroup.procs' '$folder' '$player'"
  until tmux -S "$tmux_socket" capture-pane -p -t player 2>/dev/null | grep -q '^╰'; do
    if [ "$(seconds_between "$started" "$(now)" | cut -d. -f1)" -ge 120 ]; then
      tmux -S "$tmux_socket" capture-pane -p -t player >&2 || true
      echo "no panel within 120 s" >&2
      exit 1
    fi
    sleep 0.05
  done
  ended="$(now)"
  tmux -S "$tmux_socket" send-keys -t player Enter
  for _ in $(seq 100); do
    tmux -S "$tmux_socket" has-session -t player 2>/dev/null || break
    sleep 0.1
  done
  if tmux -S "$tmux_socket" has-session -t player 2>/dev/null; then
    echo "Enter on the menu did not end songdeck" >&2
    exit 1
  fi
  seconds_between "$started" "$ended"
}

megabytes="$(du -sb "$folder/songs" | awk '{printf "%.0f", $1 / 1e6}')"
echo "$(date +%F), $(nproc) cores, $(uname -r); songdeck: $player"
echo "songs: $(find "$folder/songs" -type f | wc -l) FLAC files, $megabytes MB, on disk $disk;" \
  "reads held to $rate MB/s by $how"
for run in $(seq "$runs"); do
  drop_page_cache
  started="$(now)"
  in_group cat "$folder"/songs/* >/dev/null
  cat_seconds="$(seconds_between "$started" "$(now)")"
  drop_page_cache
  cold="$(panel_seconds)"
  warm="$(panel_seconds)"
  echo "run $run: cat read the songs in $cat_seconds s; songdeck's panel after $cold s" \
    "(with the songs in the page cache: $warm s)"
done
