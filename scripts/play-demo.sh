#!/usr/bin/env bash
# Builds songdeck and runs it on the bundled demo songs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" >/dev/null
cd "$root/demo"
exec "$root/build/songdeck"
