# shellcheck shell=bash
# Sourced by the fresh-machine checks (run as root): minimal Debian roots made
# with mmdebstrap from the mirror this machine is set up with, each used as
# a newcomer's machine would be.
#
#   root="$(fresh_root_start bookworm demo)"   # a pristine copy, with a user
#   fresh_root_emulate arm64                    # before an ARM root is used
#   root="$(fresh_root_start bookworm demo arm64)"
#   fresh_root_as_user "$root" 'cd ~ && ...'   # as that user, in a login shell
#   fresh_root_as_root "$root" '...'
#   fresh_root_end "$root"                     # ends its processes, removes it
#
# The bare root (plus git, sudo and ca-certificates) is kept in
# $SONGDECK_ROOT_CACHE between runs, and made again when it is a week old;
# every check works on a fresh copy of it. scripts/ci/make-roots.sh makes them
# ahead of time.
#
# Beside this file, sourced by it: fresh-root-emulate.sh (roots of another
# architecture, under qemu-user) and fresh-root-ccache.sh (the compiler
# cache kept outside the amd64 roots). The checks' own steps, messages and
# clean-up are in fresh-check.sh, which sources this file.

source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
source "$(dirname "${BASH_SOURCE[0]}")/fresh-root-emulate.sh"
source "$(dirname "${BASH_SOURCE[0]}")/fresh-root-ccache.sh"

fresh_root_lib="$(realpath "${BASH_SOURCE[0]}")"

fresh_root_cache="${SONGDECK_ROOT_CACHE:-/var/cache/songdeck-roots}"
fresh_root_work="${SONGDECK_ROOT_WORK:-/var/tmp/songdeck-roots}"
fresh_root_user=newcomer

# The cached bare root of SUITE for ARCH (default: this machine's), made on
# first use, and again once it is a week old, so that it stays close to a
# newcomer's fresh install. It holds the same packages as debootstrap's
# default root (the Essential, required and important ones), but mmdebstrap
# makes it in a fraction of the time, above all for another architecture,
# whose package scripts run under emulation (fresh_root_emulate must come
# first). Each root has a lock of its own: a check waits only for the root
# it uses.
fresh_root_base() {
  local suite="$1" arch="${2:-}" name="$1"
  [ -n "$arch" ] && name="$suite-$arch"
  local base="$fresh_root_cache/$name"
  mkdir -p "$fresh_root_cache"
  (
    flock 9
    if [ -z "$(find "$base/.complete" -mtime -7 2>/dev/null)" ]; then
      local mirror log="$fresh_root_cache/$name.log" started
      mirror="$(debian_mirror)"
      [ -n "$mirror" ] || { say "no Debian mirror is configured in /etc/apt"; exit 1; }
      apt_install mmdebstrap
      local options=(--variant=debootstrap --include=git,sudo,ca-certificates)
      if [ -n "$arch" ]; then
        apt_install arch-test
        options+=(--architectures="$arch")
      fi
      # Debian 12's /usr is merged by whoever bootstraps it, as debootstrap
      # does; from Debian 13 on, base-files merges it.
      if [ "$suite" = bookworm ]; then
        options+=(--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr)
      fi
      say "making a bare Debian $suite ${arch:-$(dpkg --print-architecture)} root with mmdebstrap"
      started=$(date +%s)
      rm -rf --one-file-system "$base"
      mmdebstrap "${options[@]}" "$suite" "$base" "$mirror" >"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; exit 1; }
      touch "$base/.complete"
      say "made the Debian $suite ${arch:-$(dpkg --print-architecture)} root in $(($(date +%s) - started)) s"
    fi
  ) 9>"$fresh_root_cache/.$name.lock" || return 1
  echo "$base"
}

# Copies the kept root BASE to ROOT, ready for apt: this machine's name
# servers, and no service started by a package.
fresh_root_copy() {
  local base="$1" root="$2"
  cp -a "$base" "$root"
  rm -f "$root/.complete"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A root has no init system: packages must not start their services in it.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
}

# A pristine working copy of SUITE's bare root (for ARCH, default this
# machine's) named NAME, with a normal user who may use sudo without a
# password. Prints its path.
fresh_root_start() {
  local suite="$1" name="$2" base root
  base="$(fresh_root_base "$suite" "${3:-}")" || return 1
  root="$fresh_root_work/$name"
  [ -d "$root" ] && fresh_root_end "$root"
  mkdir -p "$fresh_root_work"
  fresh_root_copy "$base" "$root"
  chroot "$root" useradd --create-home --shell /bin/bash --groups sudo "$fresh_root_user"
  echo "$fresh_root_user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$fresh_root_user"
  chmod 0440 "$root/etc/sudoers.d/$fresh_root_user"
  echo "$root"
}

# Runs a command inside ROOT, in a mount namespace of its own: /proc, /sys
# and /dev are mounted for it and go away with it, and so are the folders of
# this machine that FRESH_ROOT_BINDS names ("FOLDER=PATH_IN_ROOT ...").
fresh_root_chroot() {
  local root="$1"
  shift
  unshare --mount --propagation private -- bash -c '
    root="$1"; shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    for bind in ${FRESH_ROOT_BINDS:-}; do
      mkdir -p "$root${bind#*=}"
      mount --bind "${bind%%=*}" "$root${bind#*=}"
    done
    exec chroot "$root" "$@"' fresh-root "$root" "$@"
}

fresh_root_as_user() {
  fresh_root_chroot "$1" su - "$fresh_root_user" -c "$2"
}

fresh_root_as_root() {
  fresh_root_chroot "$1" bash -lc "$2"
}

# The processes whose root folder is ROOT.
fresh_root_pids() {
  local root link pid
  root="$(realpath "$1")"
  for link in /proc/[0-9]*/root; do
    pid="${link#/proc/}"
    pid="${pid%/root}"
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}

# Ends whatever still runs inside ROOT and removes it.
fresh_root_end() {
  local root="$1" pids
  for signal in TERM KILL; do
    pids="$(fresh_root_pids "$root")"
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null || true
    sleep 1
  done
  # Mounts live only in the namespaces of the commands, so nothing under
  # ROOT is mounted here; --one-file-system makes sure of it.
  rm -rf --one-file-system "$root"
}
