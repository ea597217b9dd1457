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
# A note: the time (s, the system clock) and the card's frames played so far.
note() {
  local hw
  hw="$(sed -n 's/^hw_ptr *: *//p' "$status_file" 2>/dev/null)"
  echo "$EPOCHREALTIME ${hw:--} $*" >&3
}
screen() {
  tmux capture-pane -p -t player | sed '/^$/d; s/^/screen /' >&3
}
# Notes when the card runs again (its DMA position counts from nought then).
wait_running() {
  for _ in $(seq 400); do
    if grep -q 'state: RUNNING' "$status_file" 2>/dev/null; then
      note play-running
      return 0
    fi
  done
  note "TIMEOUT play-running"
}
keys() {
  tmux send-keys -t player "$@"
}
repeat() {
  local key="$1" count="$2" list=()
  for _ in $(seq "$count"); do list+=("$key"); done
  echo "${list[@]}"
}

note boot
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

# The card's state.
card_state() {
  sed -n 's/^state: *//p' "$status_file" 2>/dev/null
}

# The whole player stalled (a busy or swapping machine) for each of the
# kernel command line's songdeck.stalls (milliseconds, 300 unless given),
# each followed by 4 s of playing: the card's queue plays on through each.
stall_player() {
  local ms stalls
  stalls="$(sed -n 's/.*songdeck\.stalls=\([0-9,]*\).*/\1/p' /proc/cmdline)"
  for ms in $(tr , ' ' <<<"${stalls:-300}"); do
    # What the card holds then: its application and DMA positions.
    note "stall $ms $(sed -n 's/^appl_ptr *: *//p' "$status_file" 2>/dev/null)"
    pkill -STOP -x "$1"
    sleep "$(printf '0.%03d' "$ms")"
    # A card that ran dry stopped there (its position is where its run
    # ended); the player starts it again once it goes on.
    note "stalled $(card_state)"
    pkill -CONT -x "$1"
    for _ in $(seq 200); do
      grep -q 'state: RUNNING' "$status_file" && break
      sleep 0.005
    done
    note "stall-over $(card_state)"
    sleep 4
  done
}

# Notes the card's state once it no longer runs, within 1.5 s: a player
# that pauses or stops the card at once leaves no silence in the WAV.
wait_card_stops() {
  for _ in $(seq 300); do
    if ! grep -q 'state: RUNNING' "$status_file" 2>/dev/null; then
      note "stop-card $(card_state)"
      return 0
    fi
    sleep 0.005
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

# Notes the status that the player in tmux ended with (its command writes
# it to /tmp/status), within 5 s, and ends tmux.
note_exit() {
  for _ in $(seq 50); do
    [ -s /tmp/status ] && break
    sleep 0.1
  done
  note "exit $(cat /tmp/status 2>/dev/null || echo none)"
  tmux kill-server 2>/dev/null
}

# Ends the machine once its notes are out.
power_off() {
  note "done"
  sed "s/^/debug /" /tmp/alsa-debug.log >&3 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
