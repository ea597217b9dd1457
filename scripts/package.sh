#!/usr/bin/env bash
# Builds the Debian package songdeck_<version>_<arch>.deb from a Release build
# in build-package/, with Debian's hardening flags and FTXUI linked in, and
# prints the package's path. Made for Debian 12 (amd64); run it as root or as
# a user with sudo rights (scripts/setup.sh installs what is missing).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-package"

"$root/scripts/setup.sh"
# CPack finds the package's dependencies with dpkg-shlibdeps and file.
source "$root/scripts/lib/deps.sh"
apt_install dpkg-dev file

# Debian's own compiler and linker flags for packages, all hardening on;
# run from the tree so that paths in the debug data are relative to it.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DSONGDECK_BUILD_TESTS=OFF -DSONGDECK_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Debian 12 has no FTXUI package, so the program must not need its shared
# libraries.
if ldd "$build/songdeck" | grep -i ftxui; then
  echo "package: $build/songdeck is linked to FTXUI's shared libraries; the package needs it linked in statically" >&2
  exit 1
fi

rm -f "$build"/songdeck_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/songdeck_*.deb
