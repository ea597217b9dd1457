#!/usr/bin/env bash
# The end-to-end suites again and again on a loaded machine, to show that
# they fail only when songdeck is wrong: two busy loops per core (nice 0)
# run beside them throughout.
#   scripts/ci/test-loaded.sh [ROUNDS [SUITE...]]
# A SUITE is player, hostile, faults or console (the test command's
# end-to-end suites, run by CTest in build/), or terminals, windows or arm
# (scripts/ci/test-terminals.sh, test-windows.sh, test-arm.sh, each whole).
# Default: 10 rounds of player, hostile and faults. Stops at the first
# failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-10}"
shift || true
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(player hostile faults)

ctest_suites=()
scripts=()
for suite in "${suites[@]}"; do
  case "$suite" in
    player | hostile | faults | console) ctest_suites+=("$suite") ;;
    terminals | windows | arm) scripts+=("$root/scripts/ci/test-$suite.sh") ;;
    *)
      echo "unknown suite '$suite'" >&2
      exit 2
      ;;
  esac
done

if [ ${#ctest_suites[@]} -gt 0 ]; then
  "$root/scripts/setup.sh" --tests
  "$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_TESTS=ON \
    -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
fi
pattern="^end_to_end\.($(IFS='|'; echo "${ctest_suites[*]}"))\$"

loops=()
trap 'kill "${loops[@]}" 2>/dev/null || true' EXIT
for _ in $(seq $((2 * $(nproc)))); do
  sh -c 'while :; do :; done' &
  loops+=($!)
done

for round in $(seq "$rounds"); do
  start=$SECONDS
  if [ ${#ctest_suites[@]} -gt 0 ] &&
    ! (cd "$root/build" && ctest --output-on-failure -R "$pattern"); then
    echo "round $round of $rounds FAILED (${suites[*]}, two busy loops per core)"
    exit 1
  fi
  for script in "${scripts[@]}"; do
    if ! "$script"; then
      echo "round $round of $rounds FAILED in $script (two busy loops per core)"
      exit 1
    fi
  done
  echo "round $round of $rounds passed in $((SECONDS - start)) s"
done
echo "all $rounds rounds passed (${suites[*]}, two busy loops per core)"
