#!/usr/bin/env bash
# Fuzzes what the player does with a song file (fuzz/song_file_fuzzer.cpp):
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, built with
# clang in build-fuzz/. First every kept input runs once (the findings under
# tests/fixtures/hostile and the corpus a campaign grew, fuzz/corpus.tar.xz),
# then each format is
# fuzzed afresh for SECONDS (default 30) from the generated seeds and the kept
# corpus. A kept input that fails fails the run. A fresh finding (a crash, a
# leak or a slow input) is minimised, kept in build-fuzz/findings/ and printed;
# it fails the run only when it reproduces and the code before the change
# (the base, below) does not fail on it too. A finding the base already had
# is printed as such and left to a later change, as OSS-Fuzz's CIFuzz does.
#
# The base is the last commit that passed CI on this machine (.ci/run notes
# it), or else the newest commit at least 4 hours older than HEAD: a
# session's commits all lie within 3 hours, so that one is at or before the
# last landing, never inside the change. Its fuzzer is built only when there
# is a finding to judge, in build-fuzz-base/.
#
# Usage: scripts/ci/fuzz.sh [--jobs=N] [--keep-going] [--merge] [--miniaudio=VERSION]
#                           [--base=REV] [--judge=FORMAT] [SECONDS [FORMAT...] | FILE...]
#   --jobs=N         N fuzzing processes per format (libFuzzer's fork mode)
#   --keep-going     go on after a finding and keep them all (fork mode)
#   --merge          afterwards, minimize what the run grew into fuzz/corpus.tar.xz
#   --miniaudio=V    build against libminiaudio-dev version V as released instead
#                    (in build-fuzz-V/), to compare releases; 0 seconds = regression only
#   --base=REV       judge findings against REV rather than the base found above
#   --judge=FORMAT   fuzz nothing: judge the FILEs as findings for FORMAT
#   FORMAT           wav, flac or mp3 (default all three)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"
say() {
  echo "fuzz: $*" >&2
}

jobs=1 keep_going=0 merge=0 version="" base="${SONGDECK_FUZZ_BASE:-}" judge=""
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --jobs=*) jobs="${1#--jobs=}" ;;
    --keep-going) keep_going=1 ;;
    --merge) merge=1 ;;
    --miniaudio=*) version="${1#--miniaudio=}" ;;
    --base=*) base="${1#--base=}" ;;
    --judge=*) judge="${1#--judge=}" ;;
    *) echo "fuzz: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$judge" ]; then
  seconds="${1:-30}"
  shift || true
  formats=("$@")
  [ ${#formats[@]} -gt 0 ] || formats=(wav flac mp3)
else
  seconds=0 formats=("$judge") to_judge=("$@")
fi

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
    fetch_miniaudio_header "$release" "$build/miniaudio/include" as-released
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

# The commit that the change under test is judged against, or nothing.
base_commit() {
  if [ -n "$base" ]; then
    git -C "$root" rev-parse --verify -q "$base^{commit}"
    return
  fi
  local noted="${XDG_CACHE_HOME:-$HOME/.cache}/songdeck/ci-passed" commit
  if [ -f "$noted" ] && read -r commit <"$noted" &&
    git -C "$root" merge-base --is-ancestor "$commit" HEAD 2>/dev/null; then
    echo "$commit"
    return
  fi
  local head_time
  head_time="$(git -C "$root" log -1 --format=%ct HEAD 2>/dev/null)" || return 0
  git -C "$root" rev-list -1 --before="$((head_time - 4 * 3600))" HEAD 2>/dev/null
}

# Builds the fuzzer of `commit` in build-fuzz-base/ with that commit's own
# set-up and miniaudio header, reusing this checkout's FTXUI, and prints its
# path.
build_base_fuzzer() {
  local commit="$1" at="$root/build-fuzz-base" part
  if [ ! -x "$at/build/fuzz/song_file_fuzzer" ] || [ "$(cat "$at/commit" 2>/dev/null)" != "$commit" ]; then
    rm -rf "$at" && mkdir -p "$at/src/.deps"
    git -C "$root" archive "$commit" | tar -x -C "$at/src"
    for part in prefix apt src console-fonts; do
      [ -e "$root/.deps/$part" ] && ln -s "$root/.deps/$part" "$at/src/.deps/$part"
    done
    "$at/src/scripts/setup.sh" >&2 || return 1
    CC=clang CXX=clang++ cmake -S "$at/src" -B "$at/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSONGDECK_BUILD_FUZZER=ON -DBUILD_TESTING=OFF -DSONGDECK_BUILD_TESTS=OFF \
      -DSONGDECK_BUILD_BENCHMARKS=OFF >/dev/null || return 1
    cmake --build "$at/build" -j "$(nproc)" --target song_file_fuzzer >/dev/null || return 1
    echo "$commit" >"$at/commit"
  fi
  echo "$at/build/fuzz/song_file_fuzzer"
}

# Whether FUZZER fails on FILE, run once as a finding of FORMAT is; what it
# printed goes to LOG (default nowhere).
fails_on() {
  ! SONGDECK_FUZZ_SUFFIX="$(suffix_of "$3")" "$1" "${options[@]}" -runs=1 "$2" \
    >"${4:-/dev/null}" 2>&1
}

# Judges each finding FILE of FORMAT: minimised, printed, then charged to the
# change only if it reproduces here and the base does not fail on it. Fails
# when any finding is the change's own.
judge_findings() {
  local format="$1" file name minimised commit="" base_fuzzer="" new=0 fails
  shift
  for file in "$@"; do
    name="$(basename "$file")"
    if [[ "$name" == crash-* || "$name" == leak-* ]]; then
      minimised="$file.minimised"
      SONGDECK_FUZZ_SUFFIX="$(suffix_of "$format")" "$fuzzer" "${options[@]}" -minimize_crash=1 \
        -max_total_time=30 -exact_artifact_path="$minimised" "$file" >/dev/null 2>&1 || true
      [ -s "$minimised" ] && [ "$(stat -c %s "$minimised")" -lt "$(stat -c %s "$file")" ] &&
        mv "$minimised" "$file"
      rm -f "$minimised"
    fi
    say "finding ${file#"$root"/} ($(stat -c %s "$file") bytes):"
    fails=0
    fails_on "$fuzzer" "$file" "$format" "$file.log" && fails=1
    grep -E '(runtime error|==ERROR|SUMMARY|ALARM|leak of)' "$file.log" | head -n 4 >&2 || true
    rm -f "$file.log"
    if [ "$(stat -c %s "$file")" -le 4096 ]; then
      say "its bytes, base64:"
      base64 -w 100 "$file" >&2
    fi
    if [ $fails -eq 0 ]; then
      say "it does not fail again on this build: reported, not charged to the change"
      continue
    fi
    if [ -z "$base_fuzzer" ]; then
      commit="$(base_commit)"
      if [ -z "$commit" ]; then
        say "no commit before the change to judge it against"
      elif ! base_fuzzer="$(build_base_fuzzer "$commit")"; then
        say "the fuzzer of $commit, before the change, did not build"
        base_fuzzer=""
      fi
    fi
    if [ -z "$base_fuzzer" ]; then
      say "NEW as far as can be told: there is no build before the change to judge it against"
      new=1
    elif fails_on "$base_fuzzer" "$file" "$format"; then
      say "PRE-EXISTING: the code before the change ($commit) fails on it too; left for a later change"
    else
      say "NEW: this change brought it (the code at $commit does not fail on it)"
      new=1
    fi
  done
  return $new
}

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

if [ -n "$judge" ]; then
  # Judged as copies, which the minimising may shrink.
  mkdir -p "$build/findings/$judge"
  judged=()
  for file in "${to_judge[@]}"; do
    cp "$file" "$build/findings/$judge/" && judged+=("$build/findings/$judge/$(basename "$file")")
  done
  judge_findings "$judge" "${judged[@]}"
  exit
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
  # A finding stops libFuzzer with a failure, and is judged below; a failure
  # that leaves no finding is the fuzzer's own.
  if ! SONGDECK_FUZZ_SUFFIX="$(suffix_of "$format")" "$fuzzer" "${options[@]}" "${mode[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$findings" "${dirs[@]}" >"$log" 2>&1 &&
    [ -z "$(ls -A "$findings")" ]; then
    tail -n 30 "$log" >&2
    status=1
  fi
  grep -E '^(#[0-9]+.*DONE|stat::|.*==ERROR|SUMMARY)' "$log" | tail -n 12 >&2 || true
  if [ -n "$(ls -A "$findings")" ]; then
    say "findings for $format: $(ls "$findings" | wc -l) in ${findings#"$root"/}"
    judge_findings "$format" "$findings"* || status=1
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
