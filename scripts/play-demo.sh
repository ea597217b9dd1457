#!/usr/bin/env bash
# Builds the player (installing what it needs) and runs it on the bundled
# demo songs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" -DSONGDECK_BUILD_TESTS=OFF -DSONGDECK_BUILD_BENCHMARKS=OFF
cd "$root/demo"
exec "$root/build/songdeck"
