#!/usr/bin/env bash
# Start-up with one big song file, beside miniaudio's own load of the same
# file: builds songdeck's benchmarks in build-bench/ (Release), makes the
# files once in /tmp/songdeck-big-files (or $SONGDECK_BIG_FILES) and prints a
# Markdown table (see bench/big_file_bench.cpp and bench/big_files.py).
# Usage: bench/bench-big-files.sh [SIZE_MB...]   (default 1 100 1000)
# The 1000 MB files take about 6 GB of disk (the zeros are sparse) and a few
# minutes to make; they are kept for the next run. $SONGDECK_BENCH_BUILD
# builds elsewhere.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SONGDECK_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh" "$build" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
source "$root/scripts/lib/deps.sh"
apt_install flac lame
files="${SONGDECK_BIG_FILES:-/tmp/songdeck-big-files}"
python3 "$root/bench/big_files.py" "$files" "$@"
# Only the sizes asked for are timed.
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 100 1000)
cases="$(mktemp -d)"
trap 'rm -rf "$cases"' EXIT
for mb in "${sizes[@]}"; do
  for folder in "$files"/cases/*-"$(printf %04d "$mb")"MB; do
    ln -s "$folder" "$cases/"
  done
done
"$build/bench/big_file_bench" "$cases"
