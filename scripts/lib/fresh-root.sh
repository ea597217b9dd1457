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

source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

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

# Lets this machine run the programs of an ARCH (arm64, armhf) root: the
# kernel hands them to Debian's qemu-user-static through binfmt_misc, with
# the F flag (the kernel opens the emulator once, so it works inside a root)
# and the C flag (a set-user-ID program such as sudo gets its owner's
# rights). What this mounts, registers or replaces, fresh_root_unemulate
# (called when a check ends) undoes, last change first.
fresh_root_undo=()
fresh_root_emulate() {
  local emulator binfmt=/proc/sys/fs/binfmt_misc
  case "$1" in
    arm64) emulator=qemu-aarch64 ;;
    armhf) emulator=qemu-arm ;;
    *) say "no emulator for $1"; return 1 ;;
  esac
  apt_install qemu-user-static
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    fresh_root_undo=("umount $binfmt" "${fresh_root_undo[@]}")
  fi
  local entry="$binfmt/$emulator"
  if [ -e "$entry" ] && ! grep -q '^flags: .*C' "$entry"; then
    # Registered without C (binfmt-support does so): put back as it was.
    local saved
    saved="$(awk -v name="$emulator" '
      /^interpreter / {interpreter = $2} /^flags: / {flags = $2} /^offset / {offset = $2}
      /^magic / {magic = $2} /^mask / {mask = $2}
      END {gsub(/../, "\\x&", magic); gsub(/../, "\\x&", mask)
        printf ":%s:M:%s:%s:%s:%s:%s", name, offset, magic, mask, interpreter, flags}' "$entry")"
    echo -1 >"$entry"
    fresh_root_undo=("echo '$saved' >$binfmt/register" "${fresh_root_undo[@]}")
  fi
  if [ ! -e "$entry" ]; then
    sed 's/:\([A-Z]*\)$/:\1C/' "/usr/lib/binfmt.d/$emulator.conf" >"$binfmt/register"
    fresh_root_undo=("echo -1 >$entry" "${fresh_root_undo[@]}")
  fi
  grep -qx enabled "$entry" || { say "binfmt_misc's $emulator is disabled"; return 1; }
}

fresh_root_unemulate() {
  local undo
  for undo in "${fresh_root_undo[@]}"; do
    eval "$undo"
  done
  fresh_root_undo=()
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

# What a check script shares: a working folder ($logs, with $tmux_socket for
# its tmux server), its messages, and a clean-up when it ends, whichever way:
# the tmux server, the root in $check_root and the working folder go.
fresh_check_begin() {
  fresh_check_name="$1"
  # The newcomer's terminal is a tmux window on this machine.
  apt_install tmux
  logs="$(mktemp -d "/tmp/songdeck-$2-XXXXXX")"
  tmux_socket="$logs/tmux"
  check_root=""
  trap fresh_check_end EXIT
}

fresh_check_end() {
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  if [ -n "$check_root" ]; then
    fresh_root_end "$check_root"
  fi
  fresh_root_unemulate
  rm -rf "$logs"
}

step() {
  echo "$fresh_check_name: $*"
}

# Builds the Debian package for ARCH with scripts/package.sh, as whoever
# called sudo, so that build-package/ stays theirs, and sets $deb to it.
fresh_check_build_package() {
  local arch="$1" repo
  repo="$(cd "$(dirname "$fresh_root_lib")/../.." && pwd)"
  step "building the package (scripts/package.sh)"
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    deb="$(sudo -u "$SUDO_USER" "$repo/scripts/package.sh" "$arch" 2>"$logs/build.log" | tail -n 1)"
  else
    deb="$("$repo/scripts/package.sh" "$arch" 2>"$logs/build.log" | tail -n 1)"
  fi || { tail -n 40 "$logs/build.log" >&2; fail "scripts/package.sh failed"; }
  [ -f "$deb" ] || fail "scripts/package.sh made no package"
}

# Whole seconds since STARTED, a time from `date +%s`.
seconds_since() {
  echo $(($(date +%s) - $1))
}

fail() {
  echo "$fresh_check_name: FAILED: $*" >&2
  exit 1
}

# Runs COMMAND as the root's user in a window NAME of the check's tmux
# server, as a user would in a terminal, until the player's panel is drawn
# (within SECONDS); then Enter on the menu must end it with status 0. Sets
# $panel_seconds, how long the panel took, and $panel_scrollback, all that
# the window showed up to the panel.
fresh_root_panel_then_enter() {
  local root="$1" name="$2" seconds="$3" command="$4" started pane status
  local status_file="$root/tmp/run/$name.status"
  mkdir -p "$root/tmp/run" && chmod 1777 "$root/tmp/run"
  rm -f "$status_file"
  cat >"$logs/$name.sh" <<RUN
source '$fresh_root_lib'
export FRESH_ROOT_BINDS='${FRESH_ROOT_BINDS:-}'
fresh_root_as_user '$root' '$command; echo \$? > /tmp/run/$name.status'
sleep 3600
RUN
  started=$(date +%s)
  tmux -S "$tmux_socket" new-session -d -s "$name" -x 100 -y 50 "bash '$logs/$name.sh'"
  until pane="$(tmux -S "$tmux_socket" capture-pane -p -t "$name")" &&
    grep -q '^│> songs/' <<<"$pane" && grep -q '^╰' <<<"$pane"; do
    if [ -f "$status_file" ] || [ "$(seconds_since "$started")" -gt "$seconds" ]; then
      tmux -S "$tmux_socket" capture-pane -p -S -60 -t "$name" >&2
      fail "no panel from '$command' in $root"
    fi
    sleep 0.5
  done
  panel_seconds="$(seconds_since "$started")"
  panel_scrollback="$(tmux -S "$tmux_socket" capture-pane -p -S - -t "$name")"
  tmux -S "$tmux_socket" send-keys -t "$name" Enter
  for _ in $(seq 50); do
    [ -s "$status_file" ] && break
    sleep 0.2
  done
  status="$(cat "$status_file" 2>/dev/null)"
  [ "$status" = 0 ] || fail "Enter on the menu did not end '$command' with status 0 (status: $status)"
  tmux -S "$tmux_socket" kill-session -t "$name"
}
