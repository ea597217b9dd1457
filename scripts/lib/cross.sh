# shellcheck shell=bash
# Sourced by the scripts that build songdeck for another target: 64-bit
# Windows (windows), or Debian on 64-bit or 32-bit ARM (arm64, armhf). Every
# target is built the same way: Debian's cross compilers, FTXUI from the same
# upstream source and miniaudio from the same checked header as the build for
# this machine, cmake/cross.cmake. libsoxr is Debian 12's shared library of
# the architecture on ARM, and for Windows a static one built from the source
# of that same release.
#
#   cross_target arm64                       # sets the cross_* variables below
#   cross_configure BUILD_DIR [--tests] [CMAKE_ARGS...]

source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
source "$(dirname "${BASH_SOURCE[0]}")/target-sysroot.sh"

# Sets cross_name (the target), cross_triplet (the compilers' prefix),
# cross_packages (Debian's packages of the compilers), and for ARM
# cross_qemu (the emulator that runs its programs here).
cross_target() {
  cross_name="$1" cross_qemu=""
  case "$1" in
    windows)
      cross_triplet=x86_64-w64-mingw32
      cross_packages=(g++-mingw-w64-x86-64-posix)
      ;;
    arm64)
      cross_triplet=aarch64-linux-gnu
      cross_packages=(crossbuild-essential-arm64)
      cross_qemu=qemu-aarch64-static
      ;;
    armhf)
      cross_triplet=arm-linux-gnueabihf
      cross_packages=(crossbuild-essential-armhf)
      cross_qemu=qemu-arm-static
      ;;
    *)
      say "unknown target '$1': windows, arm64 or armhf"
      return 1
      ;;
  esac
}

# The libraries an emulated songdeck of an ARM target loads: Debian 12's, with
# the sound libraries it opens at run time, so that an emulated player is
# heard. The build links with its libsoxr (libsoxr-dev's header and link).
cross_sysroot() {
  target_sysroot "$cross_name" libstdc++6 libpulse0 libpulse-dev libasound2 libasound2-dev \
    libsoxr-dev
}

# How CTest and the tests run the target's programs here: Wine, or qemu-user
# with Debian 12's libraries for the target.
cross_emulator() {
  if [ "$cross_name" = windows ]; then
    echo wine
  else
    echo "$(command -v "$cross_qemu");-L;$(cross_sysroot)"
  fi
}

# The same for CTest: a Windows program that Wine failed to start is started
# once more (wine-test.sh says why).
cross_test_emulator() {
  if [ "$cross_name" = windows ]; then
    echo "$(cd "$deps_lib" && pwd)/wine-test.sh"
  else
    cross_emulator
  fi
}

# The same, as the start of a shell command: what the end-to-end harness
# takes in SONGDECK_EMULATOR.
cross_emulator_command() {
  local parts
  IFS=';' read -ra parts <<<"$(cross_emulator)"
  printf '%q ' "${parts[@]}"
}

# Configures a build of songdeck for the target in BUILD_DIR, with the unit
# tests when --tests comes first; FTXUI (and GoogleTest, and for Windows
# libsoxr) built for the target come from the cache, built on first use; on
# ARM, libsoxr comes from the target's Debian 12 libraries (cross_sysroot).
# Further arguments go to CMake.
cross_configure() {
  local build="$1" tests=OFF
  shift
  if [ "${1:-}" = --tests ]; then
    tests=ON
    shift
  fi
  local packages=("${cross_packages[@]}" cmake make)
  if [ $tests = ON ] && [ -n "$cross_qemu" ]; then
    packages+=(qemu-user-static)
  fi
  apt_install "${packages[@]}" || return 1

  local compiler=$cross_triplet-g++ prefix sysroot emulator test_options=()
  [ "$cross_name" = windows ] && compiler=$cross_triplet-g++-posix
  prefix="$cross_cache/deps-$cross_name-gcc$("$compiler" -dumpfullversion)"
  local cross=(-DCMAKE_TOOLCHAIN_FILE="$deps_root/cmake/cross.cmake"
    -DSONGDECK_CROSS_TRIPLET="$cross_triplet" -DSONGDECK_DEPS_PREFIX="$prefix")
  build_dependency_into ftxui "$prefix" "${cross[@]}" || return 1
  if [ "$cross_name" = windows ]; then
    build_dependency_into soxr "$prefix" "${cross[@]}" || return 1
  else
    sysroot="$(cross_sysroot)" || return 1
    cross+=(-DSONGDECK_TARGET_SYSROOT="$sysroot")
  fi
  if [ $tests = ON ]; then
    build_dependency_into googletest "$prefix" "${cross[@]}" || return 1
    # The end-to-end suites need this machine's terminal and sound server;
    # scripts/ci/test-arm.sh runs the player suite with the emulated player.
    emulator="$(cross_test_emulator)" || return 1
    test_options=(-DSONGDECK_END_TO_END_TESTS=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator")
  fi

  local miniaudio_include
  miniaudio_include="$(miniaudio_include_dir)" || return 1
  cmake -S "$deps_root" -B "$build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DMINIAUDIO_INCLUDE_DIR="$miniaudio_include" -DSONGDECK_BUILD_TESTS=$tests \
    -DSONGDECK_BUILD_BENCHMARKS=OFF "${test_options[@]}" "$@" >/dev/null
}
