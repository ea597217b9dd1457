#!/usr/bin/env bash
# Installs what is missing, then configures and builds songdeck, showing the
# build's progress; when everything is up to date it prints nothing.
# Usage: scripts/build.sh [BUILD_DIR [CMAKE_ARGS...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" | sed -u '/Built target/d; /Consolidate compiler generated/d'
