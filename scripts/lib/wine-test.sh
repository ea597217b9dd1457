#!/usr/bin/env bash
# How CTest runs a Windows test program under Wine: as `wine PROGRAM ARGS`,
# but a program that Wine failed to start is told apart from a test that
# failed, and started once more. A GoogleTest program prints "Running
# main()" before anything else, so one that exits without it never ran: a
# Windows job once failed in 0.00 s with no output, and 1,620 reruns passed.
# What Wine said and how long it took are printed, so that the next such
# failure says more.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  started=$(date +%s.%N)
  status=0
  wine "$@" >"$out" 2>&1 || status=$?
  cat "$out"
  if [ $status -eq 0 ] || grep -q 'Running main()' "$out"; then
    exit $status
  fi
  echo "wine-test: $(basename "$1") did not start (attempt $attempt): Wine exited with" \
    "status $status after $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s, the program printed nothing"
done
echo "wine-test: it did not start twice; the test did not run"
exit $status
