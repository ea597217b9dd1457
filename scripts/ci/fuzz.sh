#!/usr/bin/env bash
# Fuzzes what the player does with a song file (fuzz/song_file_fuzzer.cpp):
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, built with
# clang in build-fuzz/. First every kept input runs once (the findings under
# tests/fixtures/hostile and the corpus a campaign grew, fuzz/corpus.tar.xz),
# then each format is
# fuzzed afresh for SECONDS (default 30) from the generated seeds and the kept
# corpus. Any crash, leak or slow input stops it with a failure, and is kept
# in build-fuzz/findings/.
#
# Usage: scripts/ci/fuzz.sh [--jobs=N] [--keep-going] [--merge] [--miniaudio=VERSION] [SECONDS [FORMAT...]]
#   --jobs=N         N fuzzing processes per format (libFuzzer's fork mode)
#   --keep-going     go on after a finding and keep them all (fork mode)
#   --merge          afterwards, minimize what the run grew into fuzz/corpus.tar.xz
#   --miniaudio=V    build against libminiaudio-dev version V instead (in
#                    build-fuzz-V/), to compare releases; 0 seconds = regression only
#   FORMAT           wav, flac or mp3 (default all three)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"
say() {
  echo "fuzz: $*" >&2
}

jobs=1 keep_going=0 merge=0 version=""
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --jobs=*) jobs="${1#--jobs=}" ;;
    --keep-going) keep_going=1 ;;
    --merge) merge=1 ;;
    --miniaudio=*) version="${1#--miniaudio=}" ;;
    *) echo "fuzz: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
seconds="${1:-30}"
shift || true
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(wav flac mp3)

"$root/scripts/setup.sh"
apt_install clang libclang-rt-dev flac lame python3

build="$root/build-fuzz"
cmake_args=()
if [ -n "$version" ]; then
  build="$root/build-fuzz-$version"
  if [ ! -f "$build/miniaudio/include/miniaudio.h" ]; then
    say "fetching libminiaudio-dev $version for comparison"
    release="$(libminiaudio_versions | grep "^$version" | head -n 1 || true)"
    [ -n "$release" ] || { say "no Debian suite has libminiaudio-dev $version"; exit 1; }
    fetch_miniaudio_header "$release" "$build/miniaudio/include"
  fi
  cmake_args=(-DMINIAUDIO_INCLUDE_DIR="$build/miniaudio/include" -DSONGDECK_ALLOW_UNSAFE_MINIAUDIO=ON)
  # The pointer overflow in the path hash of releases before 0.11.23 comes
  # with every load; it is kept out of the findings.
  printf 'pointer-overflow:ma_hash_getblock\n' >"$build/ubsan.supp"
  export UBSAN_OPTIONS="suppressions=$build/ubsan.supp"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONGDECK_BUILD_FUZZER=ON -DBUILD_TESTING=OFF -DSONGDECK_BUILD_TESTS=OFF \
  -DSONGDECK_BUILD_BENCHMARKS=OFF "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target song_file_fuzzer | sed -u '/Built target/d'
fuzzer="$build/fuzz/song_file_fuzzer"

[ -d "$build/seeds" ] || python3 "$root/fuzz/make_fuzz_seeds.py" "$build/seeds"

# What a song file may hold is checked with the ending that miniaudio looks
# at first; a fixture's ending is its format.
suffix_of() { echo ".$1"; }
options=(-max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

# Every finding has been mended or avoided in songdeck's own code, so they
# are kept inputs only for the miniaudio that songdeck builds with.
kept="$build/kept"
rm -rf "$kept" && mkdir -p "$kept"
[ -f "$root/fuzz/corpus.tar.xz" ] && tar -C "$kept" -xJf "$root/fuzz/corpus.tar.xz"
if [ -z "$version" ]; then
  say "running every kept input once"
  for format in wav flac mp3; do
    mkdir -p "$kept/$format"
    cp "$build/seeds/$format"/* "$kept/$format"/
    find "$root/tests/fixtures/hostile" -name "*.$format" -exec cp {} "$kept/$format"/ \;
    SONGDECK_FUZZ_SUFFIX="$(suffix_of "$format")" "$fuzzer" "${options[@]}" -runs=0 "$kept/$format" \
      >"$build/regression-$format.log" 2>&1 ||
      { tail -n 60 "$build/regression-$format.log" >&2; say "a kept $format input fails"; exit 1; }
    grep -E '^#[0-9]+.*INITED' "$build/regression-$format.log" >&2 || true
  done
fi

[ "$seconds" -gt 0 ] || exit 0
status=0
for format in "${formats[@]}"; do
  corpus="$build/corpus/$format" findings="$build/findings/$format/"
  mkdir -p "$corpus" "$findings"
  mode=()
  if [ "$jobs" -gt 1 ] || [ $keep_going -eq 1 ]; then
    mode=(-fork="$jobs")
    [ $keep_going -eq 1 ] && mode+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  say "fuzzing $format for $seconds s ($jobs process(es)); findings go to ${findings#"$root"/}"
  log="$build/fuzz-$format.log"
  dirs=("$corpus" "$build/seeds/$format")
  [ -d "$kept/$format" ] && dirs+=("$kept/$format")
  if ! SONGDECK_FUZZ_SUFFIX="$(suffix_of "$format")" "$fuzzer" "${options[@]}" "${mode[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$findings" "${dirs[@]}" >"$log" 2>&1; then
    status=1
  fi
  grep -E '^(#[0-9]+.*DONE|stat::|.*==ERROR|SUMMARY)' "$log" | tail -n 12 >&2 || true
  if [ -n "$(ls -A "$findings")" ]; then
    say "findings for $format: $(ls "$findings" | wc -l) in ${findings#"$root"/}"
    status=1
  fi
  if [ $merge -eq 1 ]; then
    merged="$build/merged/$format"
    rm -rf "$merged" && mkdir -p "$merged"
    SONGDECK_FUZZ_SUFFIX="$(suffix_of "$format")" "$fuzzer" "${options[@]}" -merge=1 "$merged" \
      "$kept/$format" "$corpus" >"$build/merge-$format.log" 2>&1
  fi
done
if [ $merge -eq 1 ]; then
  # Formats this run left alone keep what was kept for them.
  for format in wav flac mp3; do
    [ -d "$build/merged/$format" ] || cp -r "$kept/$format" "$build/merged/$format"
  done
  tar -C "$build/merged" --sort=name --owner=0 --group=0 --mtime=@0 -cf - wav flac mp3 |
    xz -9e >"$root/fuzz/corpus.tar.xz"
  rm -rf "$build/merged"
  say "fuzz/corpus.tar.xz now holds $(tar -tJf "$root/fuzz/corpus.tar.xz" | grep -vc '/$') inputs"
fi
exit $status
