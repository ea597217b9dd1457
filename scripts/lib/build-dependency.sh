# shellcheck shell=bash
# Sourced by deps.sh: builds a dependency from its source into a prefix, for
# this machine (FTXUI on Debian 12) or for another target.

# Builds of the dependencies for another target (Windows, ARM) and ARM
# systems' libraries are kept here, outside any checkout: they change only
# with FTXUI's version, the compiler and Debian's archive.
cross_cache="${SONGDECK_CROSS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/songdeck}"

# Builds PROJECT (ftxui; soxr, for Windows; or googletest from Debian's
# googletest package, GoogleTest's source for any target) as a static Release
# build and installs it into PREFIX, once; further arguments go to CMake,
# such as a toolchain file.
build_dependency_into() {
  local project="$1" prefix="$2" stamp="$2/.$1" src build options=()
  shift 2
  case "$project" in
    ftxui)
      stamp="$prefix/.ftxui-$ftxui_version"
      [ -f "$stamp" ] && return 0
      src="$(ftxui_source_dir)" || return 1
      options=(-DFTXUI_BUILD_EXAMPLES=OFF -DFTXUI_BUILD_DOCS=OFF -DFTXUI_BUILD_TESTS=OFF
        -DFTXUI_ENABLE_INSTALL=ON)
      ;;
    soxr)
      stamp="$prefix/.soxr-$soxr_version"
      [ -f "$stamp" ] && return 0
      src="$(soxr_source_dir)" || return 1
      # No OpenMP: a static songdeck.exe would carry libgomp, and songdeck
      # runs each conversion on the audio thread alone anyway. soxr's CMake
      # code predates policies that CMake 3.25 warns about, harmlessly.
      options=(-DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
        -Wno-dev)
      ;;
    googletest)
      [ -f "$stamp" ] && return 0
      apt_install googletest || return 1
      src=/usr/src/googletest
      options=(-DBUILD_GMOCK=OFF)
      ;;
  esac
  build="$(mktemp -d)"
  say "building $project into ${prefix#"$deps_root"/} (a minute or two)"
  # Position-independent, so that it links into Debian's PIE executables.
  if cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    "${options[@]}" "$@" >/dev/null &&
    cmake --build "$build" -j "$(nproc)" | sed -u '/Built target/d' >&2 &&
    cmake --install "$build" >/dev/null; then
    rm -rf "$build"
    touch "$stamp"
  else
    rm -rf "$build"
    say "could not build $project"
    return 1
  fi
}
