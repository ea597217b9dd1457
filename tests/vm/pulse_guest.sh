#!/bin/bash
# The sound-card virtual machine's first process with PulseAudio on the
# card, as a desktop with real hardware runs it: udev finds the card,
# module-udev-detect opens it with timer-based scheduling (which the
# machine keeps on when qemu hides that it is one: bench/bench-pulse-vm.sh),
# and songdeck from its Debian package plays through the server. The keys
# are those of tests/vm/guest.sh's first section: the whole tone for 20 s,
# then Stop and Play, volume steps of 20 % down and up and Reset, five times
# each; the server's log goes out with the notes ("pulse ..."), and
# tests/vm/judge_alsa_vm.py --figures reads the card's WAV.
# shellcheck source=tests/vm/guest_lib.sh
source /sbin/songdeck-vm-lib

export XDG_RUNTIME_DIR=/run/user/0
mkdir -p "$XDG_RUNTIME_DIR" /run/udev
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=20
pulseaudio --daemonize=no --exit-idle-time=-1 -n --log-level=info \
  --log-target=file:/tmp/pulse.log --load=module-udev-detect \
  --load=module-native-protocol-unix --load=module-suspend-on-idle \
  --load=module-always-sink >/dev/null 2>&1 &
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
note "pulse $(pactl info 2>/dev/null | grep -E '^(Server Version|Default Sink)' | tr '\n' ' ')"
grep -E 'timer-based|fragments|buffer size' /tmp/pulse.log | sed 's/^/pulse /' >&3

start_player
screen
note play
keys Tab Tab Enter
sleep 1
note_usage songdeck playing-from
sleep 19
note_usage songdeck playing-to
note window-end
keys Tab
for _ in 1 2 3 4 5; do
  sleep 1.5
  note stop
  keys Enter
  sleep 1.5
  note play-again
  keys BTab Enter Tab
done
keys BTab BTab
lefts="$(repeat Left 20)" rights="$(repeat Right 20)"
for _ in 1 2 3 4 5; do
  sleep 1.5
  note volume-down
  # shellcheck disable=SC2086
  keys $lefts
  sleep 1.5
  # shellcheck disable=SC2086
  keys $rights
done
keys Tab Tab Tab
for _ in 1 2 3 4 5; do
  sleep 1.5
  note reset
  keys Enter
done
sleep 2
screen
keys C-c
note_exit
grep -E 'songdeck|Requested|Final latency|underrun' /tmp/pulse.log | head -n 40 |
  sed 's/^/pulse /' >&3
power_off
