#!/usr/bin/env bash
# Builds the Debian package songdeck_<version>_<arch>.deb from a Release build,
# with Debian's hardening flags for that architecture and FTXUI linked in, and
# prints the package's path. Made on Debian 12 (amd64): the amd64 package is
# built in build-package/, the arm64 and armhf ones are cross-built (as
# scripts/cross-build.sh does) in build-package-<arch>/. Run it as root or as
# a user with sudo rights: what is missing is installed.
# Usage: scripts/package.sh [amd64|arm64|armhf]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/cross.sh
source "$root/scripts/lib/cross.sh"

native="$(dpkg --print-architecture)"
arch="${1:-$native}"
# CPack finds the package's dependencies with dpkg-shlibdeps and file.
apt_install dpkg-dev file

# Debian's own compiler and linker flags for packages of that architecture,
# all hardening on; dpkg-shlibdeps, too, looks for the target's libraries.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH="$arch"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
options=(-DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DSONGDECK_BUILD_TESTS=OFF
  -DSONGDECK_BUILD_BENCHMARKS=OFF -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch"
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)")

# Run from the tree so that paths in the debug data are relative to it.
cd "$root"
if [ "$arch" = "$native" ]; then
  build="$root/build-package"
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
else
  cross_target "$arch"
  [ -n "$cross_qemu" ] || { say "no Debian package for $arch"; exit 1; }
  build="$root/build-package-$arch"
  cross_configure "$build" "${options[@]}"
fi
cmake --build "$build" -j "$(nproc)" | sed -u '/Built target/d'

# Debian 12 has no FTXUI package, so the program must not need its shared
# libraries.
if readelf -d "$build/songdeck" | grep -i 'NEEDED.*ftxui'; then
  echo "package: $build/songdeck is linked to FTXUI's shared libraries; the package needs it linked in statically" >&2
  exit 1
fi

cpack_options=()
if [ "$arch" != "$native" ]; then
  # dpkg-shlibdeps finds the target's C and C++ libraries where Debian's cross
  # compilers keep them, in packages such as libc6-arm64-cross whose shlibs
  # name the target's own (libc6:arm64); on the target they are plain libc6.
  # libsoxr.so.0 it finds in the target's Debian 12 libraries that the build
  # linked with, searched second so that the compilers' own C and C++
  # libraries come first; and libsoxr0's own symbols and shlibs files, put
  # where it looks for those of a package being built, give the version.
  sysroot="$(cross_sysroot)"
  info="$sysroot/var/lib/dpkg/info"
  depends="$(cd "$build" && rm -rf debian && mkdir -p debian/libsoxr0/DEBIAN &&
    : >debian/control && cp "$info/libsoxr0.shlibs" debian/libsoxr0/DEBIAN/shlibs &&
    cp "$info/libsoxr0.symbols" debian/libsoxr0/DEBIAN/symbols &&
    dpkg-shlibdeps -O "-l/usr/$cross_triplet/lib" "-l$sysroot/usr/lib/$cross_triplet" songdeck \
      2>/dev/null | sed -n "s/^shlibs:Depends=//; T; s/-$arch-cross//g; s/:$arch//g; p")"
  [ -n "$depends" ] || { say "dpkg-shlibdeps found no dependencies"; exit 1; }
  cpack_options=(-D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D "CPACK_DEBIAN_PACKAGE_DEPENDS=$depends")
fi

rm -f "$build"/songdeck_*.deb
(cd "$build" && cpack -G DEB "${cpack_options[@]}" >/dev/null)
ls "$build"/songdeck_*_"$arch".deb
