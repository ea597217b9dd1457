#!/usr/bin/env bash
# Builds songdeck, its unit tests and the output driver with ThreadSanitizer
# (build-threads/) and runs the unit tests, then the player through the
# fault suite and the output alone through the output suite, on PulseAudio
# and PipeWire (tests/e2e/test_faults.py, test_outputs.py). Any report in
# songdeck's code fails a test: a sanitized program that reports exits with
# status 66. What libpulse's own threads do without ThreadSanitizer's
# knowledge is passed over (tests/e2e/thread-sanitizer.supp).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-threads"

"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DSONGDECK_BUILD_TESTS=ON -DSONGDECK_BUILD_BENCHMARKS=OFF
export TSAN_OPTIONS="suppressions=$root/tests/e2e/thread-sanitizer.supp"
"$build/tests/songdeck_tests"
cd "$root/tests/e2e"
SONGDECK="$build/songdeck" OUTPUT_DRIVER="$build/tests/output_driver" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest test_faults test_outputs
