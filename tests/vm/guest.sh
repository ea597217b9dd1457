#!/bin/bash
# The first and only process of the sound-card virtual machine
# (scripts/ci/check-alsa-vm.sh): songdeck from its Debian package, in tmux,
# through ALSA straight to the emulated Intel HDA card, with no sound server;
# or, with songdeck.server=pulseaudio or pipewire on the kernel's command
# line, through that server on the card, as a desktop plays it (the first
# section only: the card belongs to the server).
# Every step is noted on the second serial port with the time and the card's
# DMA position; what the card played, qemu writes to a WAV file.
# shellcheck source=tests/vm/guest_lib.sh
source /sbin/songdeck-vm-lib

end_player() {
  keys C-c
  note_exit
}

# With songdeck.asoundrc on the kernel's command line, the user's own ALSA
# configuration defines the default device, a plug to the card, which
# songdeck then plays on: a change drops what the device holds and writes
# again from the frame heard, and the card starts anew.
own_default=""
if grep -q 'songdeck\.asoundrc' /proc/cmdline; then
  own_default=1
  export HOME=/tmp/home
  mkdir -p "$HOME"
  printf 'pcm.!default {\n  type plug\n  slave.pcm "hw:0,0"\n}\n' >"$HOME/.asoundrc"
  note "device default"
fi
# After a key that changes what plays: where the device is dropped, when
# the card starts anew.
restarted() {
  if [ -n "$own_default" ]; then wait_started restarted "$1"; fi
}

if [ -n "$server" ]; then start_server; fi

# 1. The song whole, then Stop, Play, a volume step and Reset, five times
# each, then the player stalled.
start_player
screen
note play
keys Tab Tab Enter
sleep 1
# What the card's buffer holds, as the player set it up.
note "hw_params $(tr -s '\n' ' ' <"${status_file%/status}/hw_params")"
note_usage songdeck playing-from
if [ -n "$server" ]; then note_server_usage playing-from; fi
sleep 19
note_usage songdeck playing-to
if [ -n "$server" ]; then note_server_usage playing-to; fi
if [ -n "$server" ]; then note_server_stream; fi
note window-end
keys Tab
for _ in 1 2 3 4 5; do
  sleep 1.5
  note stop
  keys Enter
  wait_card_stops
  keys BTab
  sleep 1.5
  # The card rests by now: Play starts it again.
  note play-again
  keys Enter
  wait_running
  keys Tab
done
keys BTab BTab
# (made beforehand: a command substitution forks the shell)
lefts="$(repeat Left 20)" rights="$(repeat Right 20)"
for _ in 1 2 3 4 5; do
  sleep 1.5
  read_status
  started="$status_trigger"
  note volume-down
  # shellcheck disable=SC2086
  keys $lefts
  restarted "$started"
  sleep 1.5
  # shellcheck disable=SC2086
  keys $rights
done
# Reset, from the slider: the song goes back to its start, which is silent.
keys Tab Tab Tab
for _ in 1 2 3 4 5; do
  sleep 1.5
  read_status
  started="$status_trigger"
  note reset
  keys Enter
  restarted "$started"
done
keys BTab BTab BTab
sleep 1
stall_player songdeck
# Stopped, the player lets the card go within a few seconds.
note stop-last
keys Tab Tab Enter
note_usage songdeck waiting-from
sleep 7
note_usage songdeck waiting-to
if [ -n "$server" ]; then
  note_stream_rests
  end_player
  note_server_log
  power_off
fi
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

power_off
