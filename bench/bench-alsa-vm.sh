#!/usr/bin/env bash
# songdeck beside cmus on the virtual machine's sound card, through ALSA
# with no sound server (the machine of scripts/ci/check-alsa-vm.sh): Stop,
# Play, a volume step and Reset from the key to what the card played, the music
# lost when the whole player stops for 100, 300 and 500 ms, and whether the
# card is let go while nothing plays. cmus is Debian's package in the guest,
# driven with its own keys (tests/vm/cmus_guest.sh), once through its own
# default ALSA device ("cmus", which on this card is dmix) and once through
# the card's plughw device, as songdeck plays ("cmus-plughw").
# --boot=pulseaudio, pulseaudio-vm or pipewire plays through that desktop
# server on the card instead (scripts/ci/check-alsa-vm.sh's boots of that
# name), cmus with its pulse output ("cmus").
# --before=COMMIT also measures songdeck as it was at COMMIT. The players
# alternate, and the order turns round every round (--rounds=N, 2 unless
# given); each run's figures stay in build-bench/alsa-vm/, and the table of
# medians and spreads is printed at the end (bench/alsa_vm_table.py).
# Each run takes about three minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
rounds=2 before="" boot=alsa
for arg in "$@"; do
  case "$arg" in
    --rounds=*) rounds="${arg#--rounds=}" ;;
    --before=*) before="${arg#--before=}" ;;
    --boot=*) boot="${arg#--boot=}" ;;
    *) echo "usage: $0 [--rounds=N] [--before=COMMIT] [--boot=NAME]" >&2; exit 2 ;;
  esac
done
if [ "$boot" = alsa ]; then
  vm_bench_setup alsa-vm "$before" "cmus=default" "cmus-plughw=plughw:0"
else
  vm_bench_setup "$boot-card" "$before" "cmus=default"
fi
echo "bench/bench-alsa-vm.sh --boot=$boot, $(date -u +%F), commit $(git -C "$root" rev-parse --short HEAD)"
for round in $(seq "$rounds"); do
  order=("${players[@]}")
  if [ $((round % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#players[@]} - 1; i >= 0; i--)); do order+=("${players[i]}"); done
  fi
  for player in "${order[@]}"; do
    name="${player%%=*}"
    if [[ "$name" == cmus* ]]; then
      args=(--guest="$root/tests/vm/cmus_guest.sh" --install=cmus
        --append="songdeck.stalls=100,300,500 songdeck.cmus-device=${player#*=}")
    else
      args=(--player="${player#*=}" --append="songdeck.stalls=100,300,500")
    fi
    echo "round $round: $name" >&2
    "$root/scripts/ci/check-alsa-vm.sh" --figures --boots="$boot" --keep="$out/$name-$round" \
      "${args[@]}" \
      >"$out/$name-$round.txt" 2>&1 || { tail -n 30 "$out/$name-$round.txt" >&2; exit 1; }
  done
done
python3 "$root/bench/alsa_vm_table.py" "$out"
