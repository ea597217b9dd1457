# shellcheck shell=bash
# Sourced by the checks that work in fresh Debian roots (scripts/ci/check-*.sh):
# a working folder and a tmux server for each check, its messages and
# failures, the package it installs, and the newcomer's terminal that waits
# for the panel. The roots themselves are fresh-root.sh's.

source "$(dirname "${BASH_SOURCE[0]}")/fresh-root.sh"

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
