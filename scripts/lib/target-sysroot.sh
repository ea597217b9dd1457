# shellcheck shell=bash
# Sourced by cross.sh: Debian 12's libraries of an ARM architecture,
# unpacked for the emulator and the cross-linker.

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
