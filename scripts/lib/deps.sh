# Sourced by the set-up scripts: installs Debian packages, takes FTXUI's
# source from Debian 13's archive when the system has no package of it,
# libsoxr's for the Windows build, and the miniaudio header from the newest
# Debian suite that has a safe 0.11 release. The private apt state lives in
# .deps/apt and reuses the mirror this machine already uses; /etc/apt is
# never changed.

deps_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deps_dir="$deps_root/.deps"
ftxui_version=5.0.0
# Older 0.11 releases crash on malformed WAV and FLAC files (invalid frees,
# wild pointers, reads past a table), so songdeck never builds with them,
# whatever the system has.
miniaudio_minimum_revision=25
miniaudio_dir="$deps_dir/miniaudio"
# The Windows build links libsoxr statically, built from the source of
# Debian 12's libsoxr0: the same release the other builds link as a shared
# library. Its original tarball is kept, to be shipped beside songdeck.exe.
soxr_version=0.1.3-4
soxr_orig_tarball="$deps_dir/src/libsoxr_${soxr_version%-*}.orig.tar.xz"

say() {
  echo "setup: $*" >&2
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

apt_updated=0
apt_update_once() {
  if [ $apt_updated -eq 0 ]; then
    say "reading the package lists"
    as_root apt-get update -qq >&2
    apt_updated=1
  fi
}

# Installs whichever of the packages are missing, with apt's own progress.
apt_install() {
  local missing=()
  for pkg in "$@"; do
    is_installed "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt_update_once
  say "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Dpkg::Use-Pty=0 "${missing[@]}" >&2
}

# The first Debian mirror configured on this machine, in either sources format.
debian_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2}'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '/^deb / {for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) {print $i; break}}'
  } | grep -v -- '-security' | grep -i 'debian' | head -n 1 || true
}

# apt-get (or apt-cache, with "cache" first) with a state of its own in
# STATE_DIR, reading the archive lines SOURCES (a mirror is put in for
# MIRROR) from the mirror this machine already uses. Further options set up
# the state, such as another architecture; its lists are read again when the
# sources change, and at most once an hour otherwise.
#   private_apt STATE_DIR SOURCES [-o OPTION...] -- [cache] ARGS...
private_apt() {
  local apt_dir="$1" sources="$2" tool=apt-get extra=()
  shift 2
  while [ "$1" != -- ]; do
    extra+=("$1")
    shift
  done
  shift
  if [ "$1" = cache ]; then
    tool=apt-cache
    shift
  fi
  local apt_opts=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq
    # Testing's and unstable's lists expire within days; a mirror that serves
    # a dated snapshot of the archive keeps old ones. They are still checked
    # against the archive's signature.
    -o "Acquire::Check-Valid-Until=false"
    "${extra[@]}"
  )
  local mirror
  mirror="$(debian_mirror)"
  if [ -z "$mirror" ]; then
    say "no Debian mirror is configured in /etc/apt; install FTXUI $ftxui_version and miniaudio 0.11 by hand"
    return 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  sed "s|MIRROR|$mirror|" <<<"$sources" >"$apt_dir/sources.list.new"
  # Lists read for other suites do not count.
  if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then
    rm -f "$apt_dir/updated"
  fi
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  if [ -z "$(find "$apt_dir/updated" -mmin -60 2>/dev/null)" ]; then
    say "reading the package lists of Debian's suites into ${apt_dir#"$deps_root"/}"
    apt-get "${apt_opts[@]}" update || return 1
    touch "$apt_dir/updated"
  fi
  "$tool" "${apt_opts[@]}" "$@"
}

debian_keyring="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"

# private_apt in .deps/apt, with Debian 13 (FTXUI's source) and, for
# miniaudio, every suite from stable to experimental, named by their aliases
# so that the list follows Debian's releases.
next_debian() {
  private_apt "$deps_dir/apt" "deb [$debian_keyring] MIRROR trixie main
deb-src [$debian_keyring] MIRROR trixie main
deb [$debian_keyring] MIRROR stable main
deb [$debian_keyring] MIRROR stable-backports main
deb [$debian_keyring] MIRROR testing main
deb [$debian_keyring] MIRROR unstable main
deb [$debian_keyring] MIRROR experimental main" -- "$@"
}

# The version a miniaudio.h declares, as 0.11.25.
miniaudio_header_version() {
  awk '/^#define MA_VERSION_(MAJOR|MINOR|REVISION)[ \t]/ {v = v sep $3; sep = "."}
    END {print v}' "$1"
}

# The versions of libminiaudio-dev in Debian's suites, newest first.
libminiaudio_versions() {
  next_debian cache madison libminiaudio-dev | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
    sort -u -V -r
}

# Whether a miniaudio version is a 0.11 release songdeck may build with.
miniaudio_version_ok() {
  [[ "$1" =~ ^0\.11\.([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge $miniaudio_minimum_revision ]
}

# The folder whose miniaudio.h songdeck builds with: .deps/miniaudio/include,
# filled from the newest libminiaudio-dev of the 0.11 series, at least
# 0.11.25, that a Debian suite on this machine's mirror has. The system's own
# package is never used: Debian 12 has none and Debian 13 has 0.11.22.
miniaudio_include_dir() {
  local include="$miniaudio_dir/include"
  if [ -f "$include/miniaudio.h" ] &&
    miniaudio_version_ok "$(miniaudio_header_version "$include/miniaudio.h")"; then
    echo "$include"
    return 0
  fi
  # Callers use this in $(...), where a failing step would not stop the
  # script: each step says when it fails.
  local version
  version="$(libminiaudio_versions | while read -r candidate; do
      if miniaudio_version_ok "$candidate"; then
        echo "$candidate"
        break
      fi
    done)" || return 1
  if [ -z "$version" ]; then
    say "no Debian suite on this machine's mirror has miniaudio 0.11.$miniaudio_minimum_revision or a later 0.11 release"
    say "(older releases crash on malformed song files, and 0.12 changes the API); songdeck will not build with another"
    return 1
  fi
  local system
  system="$(dpkg-query -W -f='${Version}' libminiaudio-dev 2>/dev/null || true)"
  say "using miniaudio $version from Debian's archive, in .deps/miniaudio: releases before" \
    "0.11.$miniaudio_minimum_revision crash on malformed WAV and FLAC files" \
    "(the system's: ${system:-none})"
  fetch_miniaudio_header "$version" "$include" || return 1
  # Earlier set-ups put an older header beside FTXUI's, where it could be
  # found before this one.
  rm -f "$deps_dir/prefix/include/miniaudio.h"
  echo "$include"
}

# Puts the miniaudio.h of libminiaudio-dev at exactly `version` into the
# folder `include`.
fetch_miniaudio_header() {
  local version="$1" include="$2" unpack="$deps_dir/apt/miniaudio" header
  mkdir -p "$deps_dir/apt/cache"
  (cd "$deps_dir/apt/cache" && rm -f libminiaudio-dev_*.deb &&
    next_debian download "libminiaudio-dev=$version") || return 1
  rm -rf "$unpack" "$include"
  dpkg-deb -x "$deps_dir"/apt/cache/libminiaudio-dev_*.deb "$unpack" || return 1
  header="$(find "$unpack" -name miniaudio.h | head -n 1)"
  [ -n "$header" ] || { say "libminiaudio-dev holds no miniaudio.h"; return 1; }
  if [ "$(miniaudio_header_version "$header")" != "${version%%[+~-]*}" ]; then
    say "libminiaudio-dev $version holds a miniaudio.h of version $(miniaudio_header_version "$header")"
    return 1
  fi
  mkdir -p "$include"
  cp "$header" "$include/miniaudio.h"
}

# Debian's console fonts (the package console-setup-linux, as this machine's
# apt offers it), unpacked into .deps/console-fonts and never installed, so
# that the console of this machine stays as it is. Prints the folder of
# .psf.gz files.
console_fonts_dir() {
  local dir="$deps_dir/console-fonts" download="$deps_dir/apt/console-fonts"
  if [ ! -f "$dir/.unpacked" ]; then
    say "downloading Debian's console fonts (console-setup-linux) into .deps/console-fonts"
    rm -rf "$dir" "$download" && mkdir -p "$download"
    local get=(apt-get -qq -o APT::Sandbox::User=root download console-setup-linux)
    # The package lists may be missing or stale on a fresh machine.
    if ! (cd "$download" && "${get[@]}") >&2 2>/dev/null; then
      apt_update_once
      (cd "$download" && "${get[@]}") >&2 || return 1
    fi
    dpkg-deb -x "$download"/console-setup-linux_*.deb "$dir" || return 1
    rm -rf "$download"
    touch "$dir/.unpacked"
  fi
  echo "$dir/usr/share/consolefonts"
}

# An unpacked FTXUI source tree exactly as released upstream (the original
# tarball of Debian 13's source package, without Debian's patches).
ftxui_source_dir() {
  local src="$deps_dir/src/ftxui-$ftxui_version"
  if [ ! -f "$src/.unpacked" ]; then
    local version download="$deps_dir/src/download"
    version="$(next_debian cache showsrc ftxui | awk '/^Version: / {print $2}' |
      grep "^$ftxui_version-" | head -n 1 || true)"
    if [ -z "$version" ]; then
      say "Debian 13's archive has no FTXUI $ftxui_version source package"
      return 1
    fi
    # dpkg-source unpacks the source package.
    apt_install dpkg-dev || return 1
    say "downloading FTXUI $ftxui_version's source from Debian 13"
    rm -rf "$download" "$src" && mkdir -p "$download"
    (cd "$download" && next_debian source --download-only "ftxui=$version" >/dev/null) ||
      return 1
    # apt has checked the files against the archive's signed index.
    dpkg-source --skip-patches --no-check -x "$download"/ftxui_*.dsc "$src" >/dev/null ||
      { say "could not unpack FTXUI's source"; return 1; }
    rm -rf "$download"
    touch "$src/.unpacked"
  fi
  echo "$src"
}

# An unpacked libsoxr source tree exactly as released upstream: the original
# tarball of Debian's source package $soxr_version, without Debian's one
# patch, which only keeps CMake's project version when the examples are
# built, for soxr's pkg-config files: neither is made for Windows. The
# tarball stays beside it, untouched.
soxr_source_dir() {
  local src="$deps_dir/src/soxr-$soxr_version"
  if [ ! -f "$src/.unpacked" ] || [ ! -f "$soxr_orig_tarball" ]; then
    local download="$deps_dir/src/download" version
    apt_install dpkg-dev || return 1
    say "downloading libsoxr $soxr_version's source (Debian 12's libsoxr0) from Debian's archive"
    rm -rf "$download" "$src" "$soxr_orig_tarball" && mkdir -p "$download"
    (cd "$download" && next_debian source --download-only "libsoxr=$soxr_version" >/dev/null) ||
      { say "Debian 13's archive has no libsoxr $soxr_version source package"; return 1; }
    version="$(awk '/^Version: / {print $2}' "$download"/libsoxr_*.dsc)"
    if [ "$version" != "$soxr_version" ]; then
      say "apt fetched libsoxr $version's source, not $soxr_version"
      return 1
    fi
    # apt has checked the files against the archive's signed index.
    dpkg-source --skip-patches --no-check -x "$download"/libsoxr_*.dsc "$src" >/dev/null ||
      { say "could not unpack libsoxr's source"; return 1; }
    mv "$download/$(basename "$soxr_orig_tarball")" "$soxr_orig_tarball" || return 1
    rm -rf "$download"
    touch "$src/.unpacked"
  fi
  echo "$src"
}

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

# A folder of Debian 12's libraries for ARCH (arm64, armhf): PACKAGES and
# everything they depend on, unpacked, not installed. It is what an emulated
# program of that architecture loads (qemu's -L), C library included, and
# what a cross-build links with. Each package's shlibs and symbols files are
# kept where dpkg keeps those of installed packages, var/lib/dpkg/info, for
# dpkg-shlibdeps. Made once, in the cache; prints its path.
target_sysroot() {
  local arch="$1" sysroot="$cross_cache/sysroot-bookworm-$1" apt_dir="$cross_cache/apt-$1"
  shift
  local wanted="$*"
  if [ "$(cat "$sysroot/.packages" 2>/dev/null)" != "$wanted" ]; then
    say "unpacking Debian 12's $wanted for $arch into $sysroot"
    mkdir -p "$apt_dir"
    # Nothing counts as installed: apt downloads the packages' whole closure.
    : >"$apt_dir/status"
    rm -f "$apt_dir"/cache/archives/*.deb
    private_apt "$apt_dir" "deb [arch=$arch $debian_keyring] MIRROR bookworm main" \
      -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" \
      -o "Dir::State::status=$apt_dir/status" -- \
      install --download-only --no-install-recommends -y "$@" >&2 || return 1
    rm -rf "$sysroot" && mkdir -p "$sysroot"
    local deb info="$sysroot/var/lib/dpkg/info" control="$apt_dir/control" package file
    mkdir -p "$info"
    for deb in "$apt_dir"/cache/archives/*.deb; do
      dpkg-deb -x "$deb" "$sysroot" || return 1
      rm -rf "$control" && dpkg-deb -e "$deb" "$control" || return 1
      package="$(dpkg-deb -f "$deb" Package)"
      for file in shlibs symbols; do
        if [ -f "$control/$file" ]; then
          mv "$control/$file" "$info/$package.$file"
        fi
      done
    done
    rm -rf "$control"
    echo "$wanted" >"$sysroot/.packages"
  fi
  echo "$sysroot"
}
