#!/bin/bash
# The first and only process of the sound-card virtual machine
# (scripts/ci/check-alsa-vm.sh): songdeck from its Debian package, in tmux,
# through ALSA straight to the emulated Intel HDA card, with no sound server.
# Every step is noted on the second serial port with the time and the card's
# DMA position; what the card played, qemu writes to a WAV file.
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
start_player() {
  rm -f /tmp/status
  tmux new-session -d -s player -x 80 -y 24 "cd /music && songdeck; echo \$? > /tmp/status"
  wait_line '^│' "panel"
}
end_player() {
  keys C-c
  for _ in $(seq 50); do
    [ -s /tmp/status ] && break
    sleep 0.1
  done
  note "exit $(cat /tmp/status 2>/dev/null || echo none)"
  tmux kill-server 2>/dev/null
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

# 1. The song whole, then Stop, Play and a volume step, five times each.
start_player
screen
note play
keys Tab Tab Enter
sleep 1
# What the card's buffer holds, as the player set it up.
note "hw_params $(tr -s '\n' ' ' <"${status_file%/status}/hw_params")"
sleep 5
# The whole player stalled for 300 ms (a busy or swapping machine): the
# card's queue plays on through it.
note stall
pkill -STOP -x songdeck
sleep 0.3
pkill -CONT -x songdeck
sleep 14
note window-end
keys Tab
for _ in 1 2 3 4 5; do
  sleep 1.5
  note stop
  keys Enter
  sleep 1.5
  keys BTab
  # The card rests by now: Play starts it again.
  note play-again
  keys Enter
  wait_running
  keys Tab
done
keys BTab BTab
for _ in 1 2 3 4 5; do
  sleep 1.5
  note volume-down
  # shellcheck disable=SC2046
  keys $(repeat Left 20)
  sleep 1.5
  # shellcheck disable=SC2046
  keys $(repeat Right 20)
done
sleep 1
# Stopped, the player lets the card go within a few seconds.
note stop-last
keys Tab Tab Enter
sleep 7
if grep -q '^closed' "$status_file"; then note card-let-go; else note card-held; fi
end_player

# 2. The card held by another program, then free.
aplay -q -D hw:0,0 -t raw -f S16_LE -r 48000 -c 2 /dev/zero &
holder=$!
sleep 1
start_player
wait_line 'No sound: .*in use by aplay' "busy-line"
screen
keys Tab Tab Enter
sleep 3
note card-free
kill "$holder"
wait "$holder" 2>/dev/null
wait_line '^│ *│$' "sound-back"
sleep 5

# 3. The card taken out of the machine while the song plays, then back.
card="$(grep -l '^0x0403' /sys/bus/pci/devices/*/class | head -n 1)"
card="${card%/class}"
note card-removed
echo 1 >"$card/remove"
wait_line 'No sound: .*no sound card' "card-gone-line"
screen
sleep 2
note card-rescan
echo 1 >/sys/bus/pci/rescan
set_mixer
wait_line '^│ *│$' "card-back"
sleep 5
end_player

note done
sed "s/^/debug /" /tmp/alsa-debug.log >&3 2>/dev/null
sync
echo o >/proc/sysrq-trigger
sleep 10
