#!/usr/bin/env bash
# What converting a song to the device's rate costs: the in-process mix
# benchmark (one song mixed into an engine configured as the player's, in
# 10 ms periods) for a 44.1 kHz MP3 and FLAC into 44.1 and 48 kHz engines
# and a 96 kHz FLAC into 96, 48 and 44.1 kHz ones, all in one run in a
# shuffled order, five times each; then the instructions that mixing ten
# seconds of each takes, counted by valgrind's callgrind, which counts the
# same on every run whatever else the machine does.
# Usage: bench/bench-conversion-cost.sh [REPETITIONS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
prepare_bench
apt_install valgrind
songs="${SONGDECK_BENCH_SONGS:-/tmp/songdeck-bench}"
export SONGDECK_BENCH_SONGS="$songs"

seconds=10
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Makes the songs, too.
"$root/build-bench/bench/songdeck_bench" --benchmark_filter=BM_EnginePlayback \
  --benchmark_repetitions="${1:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true --benchmark_out="$work/mix.json" \
  --benchmark_out_format=json
python3 - "$work/mix.json" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["label"], []).append(b["real_time"])
print("\nMixing 20 s of music (ms; median of the repetitions, least to most in brackets):")
print("| song into engine | median | spread | beside the song's own rate |")
print("|---|---|---|---|")
own = {"mp3": "mp3 into 44100 Hz", "flac": "flac into 44100 Hz",
       "flac 96 kHz": "flac 96 kHz into 96000 Hz"}
for label in sorted(runs, key=lambda l: (l.split(" into ")[0], l != own[l.split(" into ")[0]], l)):
    times = runs[label]
    base = statistics.median(runs[own[label.split(" into ")[0]]])
    ratio = "(its own rate)" if label in own.values() else "%.2f×" % (statistics.median(times) / base)
    print("| %s | %.1f | %.1f to %.1f | %s |" % (label, statistics.median(times), min(times),
                                                max(times), ratio))
PY

echo
echo "Instructions to mix one second of music (callgrind, $seconds s mixed):"
echo "(the last column: the share of a 1 GHz core that runs one instruction a cycle)"
echo "| song | engine | instructions per second of music | beside the song's own rate | 1 GHz core |"
echo "|---|---|---|---|---|"
for case in "mp3/song0.mp3 44100 44100" "mp3/song0.mp3 44100 48000" \
  "flac/song0.flac 44100 44100" "flac/song0.flac 44100 48000" \
  "flac96/song0.flac 96000 96000" "flac96/song0.flac 96000 48000" \
  "flac96/song0.flac 96000 44100"; do
  read -r song song_rate rate <<<"$case"
  folder="$work/${song%%/*}-$rate"
  mkdir -p "$folder"
  ln -sf "$songs/$song" "$folder/"
  valgrind --tool=callgrind --toggle-collect=mix_music --callgrind-out-file="$work/out" \
    "$root/build-bench/bench/mix_instructions" "$folder/" "$rate" "$seconds" 2>/dev/null
  total="$(awk '/^totals:/ {print $2}' "$work/out")"
  per_second=$((total / seconds))
  if [ "$rate" = "$song_rate" ]; then
    own=$per_second
    ratio="(its own rate)"
  else
    ratio="$(awk -v a="$per_second" -v b="$own" 'BEGIN {printf "%.2f×", a / b}')"
  fi
  printf '| %s at %s Hz | %s Hz | %s | %s | %s |\n' "${song%%/*}" "$song_rate" "$rate" \
    "$(awk -v n="$per_second" 'BEGIN {printf "%.1f million", n / 1e6}')" "$ratio" \
    "$(awk -v n="$per_second" 'BEGIN {printf "%.1f %%", n / 1e9 * 100}')"
done
