#!/usr/bin/env bash
# The instructions that mixing 10 s takes, counted by valgrind's callgrind
# (the same on every run, whatever else the machine does), in this checkout
# and in the commit BASE (default 9e1cbf1, the last before the engine's pitch
# stage passed sounds through), each built in Release with this checkout's
# bench/mix_instructions.cpp: the 997 Hz tone of the virtual machine's
# checks (tests/vm/judge_alsa_vm.py --make-song) into a 48 kHz engine, alone,
# with nine more songs loaded, and with two of the ten playing; and the share
# of them that miniaudio's linear resampler and its spatializer take.
# Usage: bench/bench-mix-instructions.sh [BASE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
base="${1:-9e1cbf1}"
"$root/scripts/setup.sh" >/dev/null
apt_install valgrind python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each tree's mix_instructions, built with this checkout's source of it.
build_tree() {
  local tree="$1" build="$2"
  [ "$tree" = "$root" ] || cp "$root/bench/mix_instructions.cpp" "$tree/bench/mix_instructions.cpp"
  cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONGDECK_BUILD_BENCHMARKS=ON \
    -DSONGDECK_BUILD_TESTS=OFF -DBUILD_TESTING=OFF \
    -DMINIAUDIO_INCLUDE_DIR="$root/.deps/miniaudio/include" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target mix_instructions >/dev/null
}
commit_source "$root/build-mix-instructions-base" "$base"
build_tree "$root/build-mix-instructions-base/source" "$root/build-mix-instructions-base/out"
build_tree "$root" "$root/build-mix-instructions"

# The tone alone, and the tone beside nine other songs (copies of it, which
# cost what any song of its length costs).
python3 "$root/tests/vm/judge_alsa_vm.py" --make-song "$work/tone.wav"
mkdir -p "$work/one" "$work/ten"
cp "$work/tone.wav" "$work/one/song0.wav"
for i in 0 1 2 3 4 5 6 7 8 9; do ln "$work/tone.wav" "$work/ten/song$i.wav"; done

count() {
  valgrind --tool=callgrind --toggle-collect=mix_music --callgrind-out-file="$work/out" \
    "$1" "$2/" 48000 10 "$3" >/dev/null 2>&1
  local total resampler spatializer
  total="$(awk '/^totals:/ {print $2}' "$work/out")"
  inclusive() {
    callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null |
      awk -v name="$1" '$0 ~ name " " {gsub(",", "", $1); print $1; exit}'
  }
  resampler="$(inclusive ma_linear_resampler_process_pcm_frames)"
  spatializer="$(inclusive ma_spatializer_process_pcm_frames)"
  printf '%.1f million (%.1f in the resampler, %.1f in the spatializer)' \
    "$(awk -v n="$total" 'BEGIN {print n / 1e6}')" \
    "$(awk -v n="${resampler:-0}" 'BEGIN {print n / 1e6}')" \
    "$(awk -v n="${spatializer:-0}" 'BEGIN {print n / 1e6}')"
}

echo "Instructions to mix 10 s into a 48 kHz engine (callgrind; $(date -u +%F), base $base, now $(git -C "$root" rev-parse --short HEAD)):"
echo "| songs | $base | now |"
echo "|---|---|---|"
for case in "one 1 the tone alone" "ten 1 ten loaded, one playing" "ten 2 ten loaded, two playing"; do
  read -r folder playing name <<<"$case"
  printf '| %s | %s | %s |\n' "$name" \
    "$(count "$root/build-mix-instructions-base/out/bench/mix_instructions" "$work/$folder" "$playing")" \
    "$(count "$root/build-mix-instructions/bench/mix_instructions" "$work/$folder" "$playing")"
done
