# shellcheck shell=bash
# Sourced by deps.sh: what is taken from Debian's archive and unpacked,
# never installed: FTXUI's and libsoxr's upstream sources, and the console
# fonts the console test reads.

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
