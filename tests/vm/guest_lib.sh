# shellcheck shell=bash
# What the sound-card virtual machine's first process does before it drives
# a player (tests/vm/guest.sh; tests/vm/cmus_guest.sh drives cmus the same
# way): the file systems, the notes on the second serial port with the time
# and the card's DMA position, tmux, and the card with its mixer at 0 dB.
set -u
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
export HOME=/root TERM=xterm-256color LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec 3>/dev/ttyS1

status_file=/proc/asound/card0/pcm0p/sub0/status
# Nothing that the notes, the keys and the waits do while a player works
# starts a process: the guest has one processor, and a process started (a
# sed, a grep, a tmux client) would take it from the player for some
# milliseconds at the very moment that is measured.
trap '' PIPE
# A FIFO that nobody writes: reading it with a timeout is a sleep.
mkfifo /tmp/.pause
exec 5<>/tmp/.pause
pause() {
  read -r -t "$1" -u 5 _ || true
}
# The card's status: its state, DMA and application positions, and when
# the card last started or went on (the monotonic clock, s), each "-" while
# the card is closed. The file is read in one go: a shell reading it line
# by line seeks back after each line, and the kernel writes the status anew
# at each seek.
read_status() {
  local text=""
  { read -r -d '' text <"$status_file"; } 2>/dev/null
  status_state=closed status_hw=- status_appl=- status_trigger=-
  [[ $text =~ state:\ *([A-Z_]+) ]] && status_state="${BASH_REMATCH[1]}"
  [[ $text =~ hw_ptr\ *:\ *([0-9]+) ]] && status_hw="${BASH_REMATCH[1]}"
  [[ $text =~ appl_ptr\ *:\ *([0-9]+) ]] && status_appl="${BASH_REMATCH[1]}"
  [[ $text =~ trigger_time:\ *([0-9.]+) ]] && status_trigger="${BASH_REMATCH[1]}"
  return 0
}
# The monotonic clock (ns) against the system's, for the card's start times:
# "clocks NS".
note_clocks() {
  local text=""
  read -r -N 200 text </proc/timer_list
  [[ $text =~ now\ at\ ([0-9]+)\ nsecs ]] && echo "$EPOCHREALTIME - clocks ${BASH_REMATCH[1]}" >&3
}
# A note: the time (s, the system clock) and the card's frames played so far.
note() {
  read_status
  echo "$EPOCHREALTIME $status_hw $*" >&3
}
screen() {
  tmux capture-pane -p -t player | sed '/^$/d; s/^/screen /' >&3
}
# The player's tmux session, and a tmux control client that stays attached
# to it: a key sent is a line written to the client's pipe.
start_session() {
  tmux new-session -d -s player -x 80 -y 24 "$1"
  rm -f /tmp/keys
  mkfifo /tmp/keys
  tmux -C attach -t player </tmp/keys >/dev/null 2>&1 &
  exec 4>/tmp/keys
  # The client is sent none of the pane's output, which tmux would otherwise
  # write out for it after every redraw, ahead of the next key.
  echo "refresh-client -f no-output" >&4
}
keys() {
  echo "send-keys -t player $*" >&4
}
# (The loops below count in the shell: a $(seq) would start a process.)
# Notes WHAT once the card runs, started since its start time BEFORE where
# given (a change on a device that cannot rewind drops what it holds and
# starts it anew), with when it started, on the monotonic clock: "WHAT
# TRIGGER", or "TIMEOUT WHAT" after 1.5 s. Its DMA position counts from
# nought then.
wait_started() {
  local what="$1" before="${2-}" n
  for ((n = 0; n < 750; n++)); do
    read_status
    if [ "$status_state" = RUNNING ] && [ "$status_trigger" != "$before" ]; then
      echo "$EPOCHREALTIME $status_hw $what $status_trigger" >&3
      return 0
    fi
    pause 0.002
  done
  note "TIMEOUT $what"
}
# After Play: "play-running TRIGGER".
wait_running() {
  wait_started play-running
}
repeat() {
  local key="$1" count="$2" list=()
  for _ in $(seq "$count"); do list+=("$key"); done
  echo "${list[@]}"
}

note boot
note_clocks
modprobe snd_hda_intel
for _ in $(seq 100); do
  [ -e /dev/snd/pcmC0D0p ] && break
  sleep 0.1
done
note "card $(cat /proc/asound/cards | head -n 1)"
# The codec's own volume at 0 dB, unmuted, so that the song's level reaches
# the WAV as the player sets it; a system's udev rule restores it whenever
# the card appears, which here the script does.
set_mixer() {
  for _ in $(seq 100); do
    [ -e /dev/snd/controlC0 ] && break
    sleep 0.1
  done
  amixer -q -c 0 sset Master 0dB unmute 2>/dev/null || amixer -q -c 0 sset Master 100% unmute || true
  amixer -q -c 0 sset PCM 0dB unmute 2>/dev/null || true
}
set_mixer
amixer -c 0 scontents | sed 's/^/mixer /' >&3

# The whole player stalled (a busy or swapping machine) for each of the
# kernel command line's songdeck.stalls (milliseconds, 300 unless given),
# each followed by 4 s of playing: the card's queue plays on through each.
stall_player() {
  local ms stalls n
  stalls="$(sed -n 's/.*songdeck\.stalls=\([0-9,]*\).*/\1/p' /proc/cmdline)"
  for ms in $(tr , ' ' <<<"${stalls:-300}"); do
    # What the card holds then: its application and DMA positions.
    read_status
    note "stall $ms $status_appl"
    pkill -STOP -x "$1"
    sleep "$(printf '0.%03d' "$ms")"
    # A card that ran dry stopped there (its position is where its run
    # ended); the player starts it again once it goes on.
    read_status
    note "stalled $status_state"
    pkill -CONT -x "$1"
    for ((n = 0; n < 200; n++)); do
      read_status
      [ "$status_state" = RUNNING ] && break
      pause 0.005
    done
    note "stall-over $status_state"
    sleep 4
  done
}

# Notes the card's state once it no longer runs, within 1.5 s: a player
# that pauses or stops the card at once leaves no silence in the WAV. (The
# card's own times mark only its starts, so the guest watches the state's
# line closely, and notes the time it saw the change.)
wait_card_stops() {
  local n line at
  for ((n = 0; n < 3000; n++)); do
    { read -r line <"$status_file"; } 2>/dev/null
    if [ "$line" != "state: RUNNING" ]; then
      at="$EPOCHREALTIME"
      read_status
      echo "$at $status_hw stop-card $status_state" >&3
      return 0
    fi
    pause 0.0005
  done
}

# Notes the player's CPU time so far (clock ticks, user and system) and
# its resident memory (kB): "usage WHAT TICKS KB".
note_usage() {
  local pid
  pid="$(pgrep -x "$1" | head -n 1)"
  note "usage $2 $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) \
$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null)"
}

# Notes the sound server's CPU time so far (clock ticks, every process of
# it) and its wake-ups (context switches of every thread, voluntary or
# not): "server-usage WHAT TICKS SWITCHES".
note_server_usage() {
  local ticks=0 switches=0 pid
  for pid in $(pgrep -x 'pulseaudio|pipewire|pipewire-pulse|wireplumber'); do
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    switches=$((switches + $(cat /proc/"$pid"/task/*/status 2>/dev/null |
      awk '/ctxt_switches/ {n += $2} END {print n + 0}')))
  done
  note "server-usage $1 $ticks $switches"
}

# Notes the status that the player in tmux ended with (its command writes
# it to /tmp/status), within 5 s, and ends tmux.
note_exit() {
  for _ in $(seq 50); do
    [ -s /tmp/status ] && break
    sleep 0.1
  done
  note "exit $(cat /tmp/status 2>/dev/null || echo none)"
  exec 4>&-
  tmux kill-server 2>/dev/null
}

# The desktop's sound server on the card, where the kernel's command line
# says songdeck.server=pulseaudio or songdeck.server=pipewire: started as a
# desktop session starts it (udev finds the card; PipeWire with its session
# manager, its PulseAudio server and a D-Bus session), up to where it
# answers, then noted: "server NAME ...". Whether PulseAudio schedules the
# card by its timer, as on real hardware, or by its interrupts, as in a VM,
# is up to what qemu tells the guest it is (scripts/ci/check-alsa-vm.sh).
# PulseAudio's card runs from the server's start: with no suspend on idle,
# a player's stream is placed in the card's WAV by the card's one run.
server="$(sed -n 's/.*songdeck\.server=\([a-z]*\).*/\1/p' /proc/cmdline)"
start_server() {
  export XDG_RUNTIME_DIR=/run/user/0
  mkdir -p "$XDG_RUNTIME_DIR" /run/udev
  /lib/systemd/systemd-udevd --daemon
  udevadm trigger --action=add
  udevadm settle --timeout=20
  case "$server" in
    pulseaudio)
      # The card at the song's rate, as qemu's WAV holds it: PulseAudio's
      # own default, 44.1 kHz, would have qemu convert what the card plays,
      # and the card's positions would no longer be the WAV's frames.
      mkdir -p /etc/pulse/daemon.conf.d
      echo "default-sample-rate = 48000" >/etc/pulse/daemon.conf.d/songdeck-vm.conf
      pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-level=info \
        --log-target=file:/tmp/server.log --load=module-udev-detect \
        --load=module-native-protocol-unix --load=module-always-sink >/dev/null 2>&1 &
      ;;
    pipewire)
      # wireplumber looks for logind's folders, and wants a session bus.
      mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
      DBUS_SESSION_BUS_ADDRESS="$(dbus-daemon --session --fork --print-address=1)"
      export DBUS_SESSION_BUS_ADDRESS
      pipewire >/tmp/server.log 2>&1 &
      sleep 0.5
      wireplumber >/tmp/wireplumber.log 2>&1 &
      pipewire-pulse >/tmp/pipewire-pulse.log 2>&1 &
      ;;
  esac
  # (wireplumber 0.5 took from 12 to over 20 s of the guest's time for it)
  local info=""
  for _ in $(seq 600); do
    info="$(pactl info 2>/dev/null)"
    grep -q '^Default Sink: alsa' <<<"$info" && break
    sleep 0.1
  done
  # songdeck.quantum=N holds PipeWire's graph at N frames a cycle, for the
  # benchmark of what a shorter cycle costs the server.
  local quantum
  quantum="$(sed -n 's/.*songdeck\.quantum=\([0-9]*\).*/\1/p' /proc/cmdline)"
  if [ "$server" = pipewire ] && [ -n "$quantum" ]; then
    pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null 2>&1
  fi
  # The sink at 100 %, the card's own 0 dB: wireplumber gives a new card a
  # lower level of its own.
  pactl set-sink-volume @DEFAULT_SINK@ 100% 2>/dev/null
  note "server $server $(grep -E '^(Server Name|Server Version|Default Sink)' <<<"$info" |
    cut -d: -f2- | tr -s '\n ' '  ')"
  grep -E 'timer-based|fragments|buffer size' /tmp/server.log 2>/dev/null | grep -v source |
    sed 's/^/server-log /' >&3
  # No sink of the card: what the servers said.
  if ! grep -q '^Default Sink: alsa' <<<"$info"; then
    tail -n 40 /tmp/server.log /tmp/wireplumber.log /tmp/pipewire-pulse.log 2>/dev/null |
      sed 's/^/server-log /' >&3
  fi
}
# What the server made of a player's stream, while it plays: PulseAudio's
# latency, PipeWire's graph (its quantum).
note_server_stream() {
  case "$server" in
    pulseaudio) grep -E 'Requested tlength|Final latency' /tmp/server.log | tail -n 2 ;;
    pipewire) timeout 5 pw-dump 2>/dev/null | grep -E '"(node.name|node.latency|clock.quantum|clock.rate)"' | tr -s ' ' ;;
  esac | sed 's/^/server-stream /' >&3
}

# Whether the player's stream rests, corked, while nothing plays: a stream
# left playing silence keeps the server from suspending the card (and a
# laptop from its sleep). "stream-resting" or "stream-running".
note_stream_rests() {
  if pactl list sink-inputs | grep -q 'Corked: no'; then note stream-running; else
    note stream-resting; fi
}
# What the server logged of the players' streams.
note_server_log() {
  grep -hE 'songdeck|cmus|Requested|Final latency|underrun|quantum' /tmp/server.log \
    /tmp/pipewire-pulse.log 2>/dev/null | head -n 40 | sed 's/^/server-log /' >&3
}

# songdeck's panel, for tests/vm/guest.sh.
# Waits up to 20 s for the panel's last line inside its border to match.
wait_line() {
  local pattern="$1" what="$2" line
  for _ in $(seq 200); do
    line="$(tmux capture-pane -p -t player | grep -B1 '^╰' | head -n 1)"
    if grep -qE "$pattern" <<<"$line"; then
      note "$what"
      return 0
    fi
    sleep 0.1
  done
  note "TIMEOUT $what"
  screen
  return 1
}
# songdeck in the player session, started in /music, up to its panel.
start_player() {
  rm -f /tmp/status
  start_session "cd /music && songdeck; echo \$? > /tmp/status"
  wait_line '^│' "panel"
}

# Ends the machine once its notes are out.
power_off() {
  note "done"
  sed "s/^/debug /" /tmp/alsa-debug.log >&3 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
