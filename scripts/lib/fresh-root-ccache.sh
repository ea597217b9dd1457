# shellcheck shell=bash
# Sourced by fresh-root.sh: a compiler cache for the fresh amd64 roots,
# kept outside them.

# A compiler cache for the builds in SUITE's amd64 roots on an amd64
# machine, kept outside them: ccache taken from a copy of the bare root
# with ccache installed, and the cache itself, both beside the bare root.
# fresh_root_use_ccache binds them into a root. The root's own packages stay
# a newcomer's: ccache runs on the libraries of its copy, and the compilers
# it starts are the root's own. An object comes from the cache only where an
# earlier run made it by the same compile (the same compiler, by size and
# time, the same options and the same preprocessed source); both go when the
# bare root is made again. Roots of a suite share it, as they share their
# compilers. UID owns the cache: the newcomer's in every root.
fresh_root_ccache() {
  local suite="$1" uid="$2" base tools cache
  base="$(fresh_root_base "$suite")" || return 1
  tools="$fresh_root_cache/$suite-ccache-tools"
  cache="$fresh_root_cache/$suite-ccache"
  (
    flock 9
    if [ ! -f "$tools/.complete" ] || [ "$base/.complete" -nt "$tools/.complete" ]; then
      say "installing ccache into a copy of the Debian $suite root"
      rm -rf --one-file-system "$tools" "$cache"
      fresh_root_copy "$base" "$tools"
      FRESH_ROOT_BINDS="" fresh_root_chroot "$tools" bash -c 'apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ccache >/dev/null' || exit 1
      cat >"$tools/run-ccache" <<'RUN'
#!/bin/sh
# ccache on its own copy's libraries, loaded by the root's loader (the same
# glibc): the programs it starts see only the root's.
tools=/opt/songdeck-ccache/tools
exec /lib64/ld-linux-x86-64.so.2 --library-path "$tools/usr/lib/x86_64-linux-gnu" \
  "$tools/usr/bin/ccache" "$@"
RUN
      chmod 0755 "$tools/run-ccache"
      mkdir -p "$cache"
      chown "$uid:$uid" "$cache"
      touch "$tools/.complete"
    fi
  ) 9>"$fresh_root_cache/.$suite-ccache.lock" || return 1
}

# Sends the builds in the roots of SUITE through fresh_root_ccache's cache:
# binds it into every root from here on, and sets $fresh_root_ccache_env to
# what a newcomer's shell there must export (CMake takes its compiler
# launchers from it).
fresh_root_use_ccache() {
  local suite="$1" uid="$2"
  fresh_root_ccache "$suite" "$uid" || return 1
  export FRESH_ROOT_BINDS="$fresh_root_cache/$suite-ccache-tools=/opt/songdeck-ccache/tools \
$fresh_root_cache/$suite-ccache=/opt/songdeck-ccache/cache"
  fresh_root_ccache_env="export CMAKE_C_COMPILER_LAUNCHER=/opt/songdeck-ccache/tools/run-ccache \
CMAKE_CXX_COMPILER_LAUNCHER=/opt/songdeck-ccache/tools/run-ccache \
CCACHE_DIR=/opt/songdeck-ccache/cache CCACHE_MAXSIZE=2G;"
}
