#!/bin/bash
# The sound-card virtual machine's first process when cmus plays in it
# (bench/bench-alsa-vm.sh): cmus from Debian's package, through its ALSA
# output, driven through tmux with its own keys as tests/vm/guest.sh drives
# songdeck, and noted the same way, so that the same judge times both.
# The kernel command line's songdeck.cmus-device sets cmus's ALSA device
# (its own default, "default", unless given); with songdeck.server, cmus
# plays through that desktop server on the card instead, with its pulse
# output (its volume then the stream's).
# shellcheck source=tests/vm/guest_lib.sh
source /sbin/songdeck-vm-lib

if [ -n "$server" ]; then start_server; fi
device="$(sed -n 's/.*songdeck\.cmus-device=\([^ ]*\).*/\1/p' /proc/cmdline)"
# cmus's own settings but for the device, its card's one volume control
# (the codec's "Master": cmus's volume is the card's, not in its mix, as it
# is set out of the box) and no MPRIS, which needs D-Bus: without it cmus
# asks for Enter before it starts.
mkdir -p /root/.config/cmus
cat >/root/.config/cmus/rc <<RC
set mpris=false
set output_plugin=$([ -n "$server" ] && echo pulse || echo alsa)
set dsp.alsa.device=${device:-default}
set mixer.alsa.channel=Master
set continue=false
set repeat=false
RC
rm -f /tmp/status
start_session "cd /music && cmus; echo \$? > /tmp/status"
for _ in $(seq 200); do
  timeout 2 cmus-remote -Q >/dev/null 2>&1 && break
  if tmux capture-pane -p -t player | grep -q 'Press <enter>'; then
    screen
    keys Enter
  fi
  sleep 0.1
done
note panel
note "cmus $(timeout 2 cmus-remote -Q | grep -E '^set (softvol|mixer.alsa|dsp.alsa)' | tr '\n' ' ')"
screen

# 1. The song whole, then Stop (cmus's pause, which goes on from where it
# was, as songdeck's Stop does), Play, a volume step and Reset (cmus's
# command "seek 0"), five times each.
note play
timeout 5 cmus-remote -C "player-play /music/songs/tone-997.wav"
sleep 1
note "hw_params $(tr -s '\n' ' ' <"${status_file%/status}/hw_params")"
note_usage cmus playing-from
sleep 19
note_usage cmus playing-to
if [ -n "$server" ]; then note_server_stream; fi
note window-end
for _ in 1 2 3 4 5; do
  sleep 1.5
  note stop
  keys c
  wait_card_stops
  sleep 1.5
  note play-again
  keys c
  wait_running
done
for _ in 1 2 3 4 5; do
  sleep 1.5
  note volume-down
  keys - -
  sleep 1.5
  keys + +
done
for _ in 1 2 3 4 5; do
  sleep 1.5
  keys : s e e k Space 0
  note reset
  keys Enter
done
sleep 1
stall_player cmus
# cmus's own Stop, which drops what the card holds, and whether it lets
# the card go.
note stop-last
keys v
note_usage cmus waiting-from
sleep 7
note_usage cmus waiting-to
if [ -n "$server" ]; then
  note_stream_rests
elif grep -q '^closed' "$status_file"; then note card-let-go; else note card-held; fi
screen
timeout 5 cmus-remote -C quit
note_exit
if [ -n "$server" ]; then note_server_log; fi
power_off
