#!/usr/bin/env bash
# songdeck through PulseAudio on the virtual machine's sound card, as a
# desktop with real hardware plays it: the machine of
# scripts/ci/check-alsa-vm.sh with Debian's pulseaudio and udev in the
# guest (tests/vm/pulse_guest.sh), and qemu told to show the guest a
# processor without the hypervisor bit and a maker other than QEMU, so that
# PulseAudio keeps its timer-based scheduling on, with the card's 2 s
# buffer. The guest plays the 997 Hz tone for 20 s, then Stop and Play,
# volume steps and Reset, five times each. Prints, for each build, the
# card's level in 100 ms marks (bench/card_levels.py) and what PulseAudio
# logged of the stream; the WAVs and notes stay in build-bench/pulse-vm/.
# Usage: bench/bench-pulse-vm.sh [--before=COMMIT]   (about 3 minutes a boot)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/lib/bench-tools.sh"
before=""
for arg in "$@"; do
  case "$arg" in
    --before=*) before="${arg#--before=}" ;;
    *) echo "usage: $0 [--before=COMMIT]" >&2; exit 2 ;;
  esac
done
vm_bench_setup pulse-vm "$before"
echo "bench/bench-pulse-vm.sh, $(date -u +%F), commit $(git -C "$root" rev-parse --short HEAD)"
for player in "${players[@]}"; do
  name="${player%%=*}"
  # The judge's figures are for the ALSA guest's notes: what is read here
  # is the card's WAV.
  "$root/scripts/ci/check-alsa-vm.sh" --figures --keep="$out/$name" --player="${player#*=}" \
    --guest="$root/tests/vm/pulse_guest.sh" --install="pulseaudio pulseaudio-utils udev" \
    --qemu="-cpu qemu64,-hypervisor -smbios type=1,manufacturer=Songdeck" \
    >"$out/$name.txt" 2>&1 || true
  [ -f "$out/$name/card.wav" ] || { tail -n 30 "$out/$name.txt" >&2; exit 1; }
  echo
  echo "$name: the card's level, one mark per 100 ms from the card's start"
  echo "(# the tone, + a volume step down, - the edge of a gap, . silence)"
  python3 "$root/bench/card_levels.py" "$out/$name/card.wav"
  grep -E '^pulse .*(timer-based|fragments|Final latency)' "$out/$name/notes.log" |
    grep -v alsa-source || true
done
