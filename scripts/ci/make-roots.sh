#!/usr/bin/env bash
# Makes the bare Debian roots that the package and fresh-machine checks start
# from (see scripts/lib/fresh-root.sh), ahead of time: CI runs it in the
# background while it builds and tests, since making a root is mostly
# downloading and unpacking. Roots already made are kept.
#
# Usage (as root, or with sudo): scripts/ci/make-roots.sh [SUITE[-ARCH] ...]
#   default: bookworm trixie bookworm-arm64
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/fresh-root.sh"

roots=("$@")
[ ${#roots[@]} -gt 0 ] || roots=(bookworm trixie bookworm-arm64)
trap fresh_root_unemulate EXIT
for root in "${roots[@]}"; do
  suite="${root%%-*}" arch=""
  [ "$suite" != "$root" ] && arch="${root#*-}"
  [ -n "$arch" ] && fresh_root_emulate "$arch"
  fresh_root_base "$suite" "$arch" >/dev/null
done
