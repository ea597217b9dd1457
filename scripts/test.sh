#!/usr/bin/env bash
# Builds songdeck and runs every test: the unit tests and the end-to-end
# tests on the release build, then the unit tests again built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_TESTS=ON -DSONGDECK_BUILD_BENCHMARKS=ON
(cd "$root/build" && ctest --output-on-failure)

"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug \
  -DSONGDECK_SANITIZE=ON -DSONGDECK_BUILD_BENCHMARKS=OFF -DSONGDECK_END_TO_END_TESTS=OFF
(cd "$root/build-sanitize" && ctest --output-on-failure)
