#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would, on fresh machines:
# minimal Debian 12 and Debian 13 roots (mmdebstrap, plus git, sudo and
# ca-certificates) with a normal user who has sudo, and a Debian 13 desktop
# whose sound server is PipeWire. In each, the user clones the commit under
# test, runs the demo command in a terminal until the panel appears and Enter
# ends it, runs it again (it must go straight to the panel), then runs the
# test command to a pass. On the desktop the user's own sound server runs
# throughout, and must be untouched and still the only one enabled after.
# arm64, not among the default kinds because everything there runs under
# emulation (builds included) and takes long, is a Debian 12 arm64 root.
#
# Usage (as root, or with sudo):
#   scripts/ci/check-fresh-machines.sh [bookworm|trixie|desktop|arm64 ...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/fresh-check.sh"

commit="$(git -C "$repo" rev-parse HEAD)"
fresh_check_begin fresh-machines fresh

# What a failed test command printed: the last lines, then the output of
# each failed test and the failures' one-line reasons, last, where a reader
# of a long log looks first.
show_failed_tests() {
  local log="$1"
  {
    tail -n 40 "$log"
    echo "---- output of the failed tests ----"
    awk '/^ *Start +[0-9]+:/ { show = 0 }
         /Test +#[0-9]+: .*(\*\*\*|Failed|Timeout|Exception)/ && !/Passed/ { show = 1 }
         show' "$log"
    echo "---- why ----"
    grep -E '^(FAIL|ERROR):|^[A-Za-z]*Error: |^\[  FAILED  \]' "$log" || true
  } >&2
}

check_machine() {
  local kind="$1" suite="$1" arch="" env="" root uid started
  [ "$kind" = desktop ] && suite=trixie
  if [ "$kind" = arm64 ]; then
    suite=bookworm arch=arm64 panel_timeout=10800
    fresh_root_emulate arm64
  fi
  local machine_started panel_timeout=1800
  machine_started=$(date +%s)
  step "== $kind: a fresh Debian $suite root"
  root="$(fresh_root_start "$suite" "songdeck-$kind" "$arch")"
  check_root="$root"
  uid="$(chroot "$root" id -u "$fresh_root_user")"
  export FRESH_ROOT_BINDS=""
  if [ -z "$arch" ] && [ "$(dpkg --print-architecture)" = amd64 ]; then
    # Compiles that an earlier run made the same way come from a cache kept
    # outside the root (fresh_root_ccache says how); the root is still a
    # newcomer's, and a cold run compiles everything.
    fresh_root_use_ccache "$suite" "$uid" || fail "no compiler cache for $suite"
    env="$fresh_root_ccache_env"
  fi

  if [ "$kind" = desktop ]; then
    step "installing the desktop's sound server (pipewire, pipewire-pulse, wireplumber)"
    fresh_root_as_root "$root" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq dbus pipewire pipewire-pulse wireplumber pulseaudio-utils >/dev/null"
    mkdir -p "$root/run/user/$uid"
    chroot "$root" chown "$fresh_root_user:" "/run/user/$uid"
    chmod 0700 "$root/run/user/$uid"
    env="$env export XDG_RUNTIME_DIR=/run/user/$uid DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus;"
    # The user's session runs its sound server, as a desktop's does; a null
    # sink stands in for the sound card this machine does not have.
    mkdir -p "$root/home/$fresh_root_user/.config/pipewire/pipewire.conf.d"
    cat >"$root/home/$fresh_root_user/.config/pipewire/pipewire.conf.d/sound-card.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "sound_card"
      media.class = "Audio/Sink"
      audio.position = [ FL FR ]
    }
  }
]
CONF
    chroot "$root" chown -R "$fresh_root_user:" "/home/$fresh_root_user/.config"
    fresh_root_as_user "$root" "$env (dbus-daemon --session --address=\$DBUS_SESSION_BUS_ADDRESS \
      --nofork & sleep 1; pipewire & sleep 1; wireplumber & pipewire-pulse &) >/dev/null 2>&1"
    for _ in $(seq 100); do
      fresh_root_as_user "$root" "$env pactl info 2>/dev/null" | grep -q 'Default Sink: sound_card' && break
      sleep 0.2
    done
    fresh_root_as_user "$root" "$env pactl info" | grep -q 'Server Name: PulseAudio (on PipeWire' ||
      fail "the desktop's own sound server did not start"
    user_servers_before="$(fresh_root_pids "$root" | sort | tr '\n' ' ')"
    user_units_before="$(cd "$root/etc/systemd/user" && find . -printf '%p -> %l\n' | sort)"
  fi

  step "cloning $commit as $fresh_root_user"
  git clone -q --no-hardlinks "$repo" "$root/home/$fresh_root_user/songdeck"
  git -C "$root/home/$fresh_root_user/songdeck" checkout -q "$commit"
  chroot "$root" chown -R "$fresh_root_user:" "/home/$fresh_root_user/songdeck"

  step "demo command, first run (installs and builds)"
  fresh_root_panel_then_enter "$root" demo1 $panel_timeout "$env cd ~/songdeck && scripts/play-demo.sh"
  step "panel after ${panel_seconds} s; Enter ended it with status 0"
  grep -q '^setup: installing' <<<"$panel_scrollback" || fail "the first run showed no install progress"
  grep -q 'Building CXX' <<<"$panel_scrollback" || fail "the first run showed no build progress"
  if grep -q -e 'songdeck_tests' -e 'songdeck_bench' <<<"$panel_scrollback"; then
    fail "the demo command built the tests or benchmarks"
  fi
  for tool in pulseaudio valgrind tmux; do
    if chroot "$root" dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q 'ok installed'; then
      fail "the demo command installed $tool, which only the tests need"
    fi
  done

  step "demo command, second run"
  fresh_root_panel_then_enter "$root" demo2 1800 "$env cd ~/songdeck && scripts/play-demo.sh"
  # Nothing but the panel: no set-up or build output above it.
  [ "$(grep -v '^$' <<<"$panel_scrollback" | head -n 1 | cut -c1-3)" = "╭" ] ||
    { echo "$panel_scrollback" >&2; fail "the second run printed something before the panel"; }
  step "second run: panel after ${panel_seconds} s, nothing printed before it"

  step "test command"
  started=$(date +%s)
  # The desktop is where the end-to-end tests' parts on PipeWire (Debian
  # 13's) must run rather than be skipped.
  local require=""
  [ "$kind" = desktop ] && require="export SONGDECK_REQUIRE_PIPEWIRE=1;"
  if ! fresh_root_as_user "$root" "$env $require cd ~/songdeck && scripts/test.sh" \
    >"$logs/$kind-test.log" 2>&1; then
    # The log outlives the check's working folder.
    local kept="/var/tmp/songdeck-fresh-$kind-test.log"
    cp "$logs/$kind-test.log" "$kept"
    show_failed_tests "$kept"
    fail "the test command failed on $kind (whole output: $kept)"
  fi
  grep -E '^100% tests passed|tests passed' "$logs/$kind-test.log" | sed 's/^/  /'
  step "test command passed in $(seconds_since "$started") s"

  step "nothing left behind"
  local leftovers
  leftovers="$(find "$root/tmp" -mindepth 1 -maxdepth 2 \( -name 'songdeck*' -o -path '*/tmux-*/*' \) \
    -printf '%P ')"
  [ -z "$leftovers" ] || fail "left behind in /tmp: $leftovers"

  if [ "$kind" = desktop ]; then
    step "the desktop's sound set-up is as it was"
    local units_after servers_after
    units_after="$(cd "$root/etc/systemd/user" && find . -printf '%p -> %l\n' | sort)"
    if [ "$units_after" != "$user_units_before" ]; then
      diff <(echo "$user_units_before") <(echo "$units_after") >&2 || true
      fail "the user services enabled for every user changed"
    fi
    grep -q pipewire-pulse <<<"$units_after" || fail "pipewire-pulse is not enabled for users"
    for pid in $user_servers_before; do
      kill -0 "$pid" 2>/dev/null || fail "the user's sound server (pid $pid) is gone"
    done
    servers_after="$(fresh_root_pids "$root" | sort | tr '\n' ' ')"
    [ "$servers_after" = "$user_servers_before" ] ||
      fail "processes in the desktop changed: before [$user_servers_before], after [$servers_after]"
    fresh_root_as_user "$root" "$env pactl info" | grep -q 'Server Name: PulseAudio (on PipeWire' ||
      fail "the user's sound server no longer answers"
  else
    [ -z "$(fresh_root_pids "$root")" ] || fail "processes left running: $(fresh_root_pids "$root")"
  fi

  fresh_root_end "$root"
  check_root=""
  step "$kind passed in $(seconds_since "$machine_started") s"
}

all_started=$(date +%s)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(bookworm trixie desktop)
for kind in "${kinds[@]}"; do
  check_machine "$kind"
done
step "all fresh machines passed in $(seconds_since "$all_started") s"
