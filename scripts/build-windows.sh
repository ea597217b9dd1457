#!/usr/bin/env bash
# Cross-builds build-windows/songdeck.exe for 64-bit Windows with Debian's
# MinGW-w64: one static .exe that needs only KERNEL32.dll and msvcrt.dll.
# FTXUI 5.0.0 comes from the same upstream source and miniaudio from the same
# header as the Linux build; both are used exactly as released. With --tests
# the unit tests are built too (scripts/test-windows.sh runs them under Wine).
# Usage: scripts/build-windows.sh [--tests]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"

tests=OFF
if [ "${1:-}" = --tests ]; then
  tests=ON
fi

build="$root/build-windows"
# FTXUI and GoogleTest built for Windows, apart from everything built for Linux.
prefix="$build/deps"
toolchain="$root/cmake/windows-x86_64.cmake"
jobs="$(nproc)"

packages=(g++-mingw-w64-x86-64-posix cmake make)
[ $tests = ON ] && packages+=(googletest)
apt_install "${packages[@]}"

cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSONGDECK_WINDOWS_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

if [ ! -f "$prefix/.ftxui-$ftxui_version" ]; then
  say "building FTXUI $ftxui_version for Windows"
  ftxui_src="$(ftxui_source_dir)"
  cmake -S "$ftxui_src" -B "$build/ftxui" "${cross[@]}" -DFTXUI_BUILD_EXAMPLES=OFF \
    -DFTXUI_BUILD_DOCS=OFF -DFTXUI_BUILD_TESTS=OFF -DFTXUI_ENABLE_INSTALL=ON >/dev/null
  cmake --build "$build/ftxui" -j "$jobs" >/dev/null
  cmake --install "$build/ftxui" >/dev/null
  touch "$prefix/.ftxui-$ftxui_version"
fi

# Debian's googletest package is GoogleTest's source, for any target.
if [ $tests = ON ] && [ ! -f "$prefix/.googletest" ]; then
  say "building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$build/googletest" "${cross[@]}" -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
  touch "$prefix/.googletest"
fi

miniaudio_include="$(miniaudio_include_dir)"
cmake -S "$root" -B "$build" "${cross[@]}" -DMINIAUDIO_INCLUDE_DIR="$miniaudio_include" \
  -DSONGDECK_BUILD_TESTS=$tests -DSONGDECK_END_TO_END_TESTS=OFF \
  -DSONGDECK_BUILD_BENCHMARKS=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$build" -j "$jobs"
x86_64-w64-mingw32-strip "$build/songdeck.exe"
