#!/usr/bin/env bash
# songdeck through ALSA on a real kernel sound driver, with no sound server,
# as on Raspberry Pi OS Lite or a headless Debian box. A Debian 12 virtual
# machine (qemu-system-x86_64 under TCG, with -icount so that the guest's
# clock does not depend on this machine's speed or load) runs Debian's
# kernel with an emulated Intel HDA card, whose output qemu writes to a WAV
# file. The songdeck package is installed there, and tests/vm/guest.sh
# drives it in tmux: a 997 Hz tone played whole, Stop, Play, a volume step
# and Reset five times each, the card held by another program and then
# freed, the card taken out of the machine and put back.
# tests/vm/judge_alsa_vm.py judges the WAV and the screens: no break in the
# tone, its level and pitch, the delay of each key, and the "No sound" lines.
# The machine then boots once more with the user's own ALSA configuration
# defining the default device, on which every change drops what the device
# holds and writes again from the frame heard.
#
# Usage (as root, or with sudo): scripts/ci/check-alsa-vm.sh [--keep=FOLDER]
#   [--player=PATH] [--guest=PATH] [--install=PACKAGE] [--append=WORDS]
#   [--qemu=WORDS] [--figures]
# --keep copies the WAVs and the guest's notes there (the second boot's
# as default-card.wav and default-notes.log). --player puts another
# build of songdeck (say, main as it was: build-bench-before/out/songdeck)
# in place of the package's program, to compare what the judge prints.
# The benchmark (bench/bench-alsa-vm.sh) runs another guest script, with a
# Debian package more in the guest and words more on the kernel's command
# line (songdeck.stalls=100,300,500), and has the judge print the figures
# only. --qemu adds words to qemu's own command line (bench/bench-pulse-vm.sh:
# a processor and a maker that PulseAudio does not take for a VM's).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/fresh-check.sh"
keep="" player="" guest="$repo/tests/vm/guest.sh" install="" append="" figures="" qemu=()
for arg in "$@"; do
  case "$arg" in
    --keep=*) keep="${arg#--keep=}" ;;
    --player=*) player="$(realpath "${arg#--player=}")" ;;
    --guest=*) guest="$(realpath "${arg#--guest=}")" ;;
    --install=*) install="${arg#--install=}" ;;
    --append=*) append=" ${arg#--append=}" ;;
    --qemu=*) read -ra qemu <<<"${arg#--qemu=}" ;;
    --figures) figures="--figures" ;;
    *)
      echo "usage: $0 [--keep=FOLDER] [--player=PATH] [--guest=PATH] [--install=PACKAGE]" \
        "[--append=WORDS] [--qemu=WORDS] [--figures]" >&2
      exit 2
      ;;
  esac
done
started=$(date +%s)
fresh_check_begin "ALSA virtual machine" "alsa-vm"
apt_install qemu-system-x86 e2fsprogs

fresh_check_build_package amd64

# The guest's system without songdeck: Debian's kernel, ALSA's tools, tmux
# and the libraries the package needs and recommends. Kept beside the fresh
# roots, and made again when it is a week old, as they are.
vm_base() {
  local base="$fresh_root_cache/bookworm-alsa-vm"
  mkdir -p "$fresh_root_cache"
  (
    flock 9
    if [ -z "$(find "$base/.complete" -mtime -7 2>/dev/null)" ]; then
      local made
      made="$(fresh_root_start bookworm songdeck-alsa-vm-base)" || exit 1
      fresh_root_as_root "$made" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q linux-image-amd64 tmux alsa-utils kmod libsoxr0 libpulse0 \
        && apt-get clean" >"$logs/base.log" 2>&1 || { tail -n 30 "$logs/base.log" >&2; exit 1; }
      rm -rf --one-file-system "$base"
      mv "$made" "$base"
      touch "$base/.complete"
    fi
  ) 9>"$fresh_root_cache/.bookworm-alsa-vm.lock" || return 1
  echo "$base"
}

step "a Debian 12 root with Debian's kernel, ALSA's tools, tmux and the package"
base="$(vm_base)" || fail "could not make the guest's system"
root="$fresh_root_work/songdeck-alsa-vm"
check_root="$root"
rm -rf --one-file-system "$root"
fresh_root_copy "$base" "$root"
cp "$deb" "$root/tmp/"
# Everything it depends on is there already: nothing is downloaded.
fresh_root_as_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  /tmp/$(basename "$deb")" >"$logs/install.log" 2>&1 ||
  { tail -n 30 "$logs/install.log" >&2; fail "the package did not install"; }
if [ -n "$install" ]; then
  fresh_root_as_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends $install" >"$logs/install-more.log" 2>&1 ||
    { tail -n 30 "$logs/install-more.log" >&2; fail "$install did not install"; }
  step "  and $install"
fi
if [ -n "$player" ]; then
  install -m 0755 "$player" "$root/usr/bin/songdeck"
  step "  songdeck in the guest: $player"
fi
mkdir -p "$root/music/songs"
python3 "$repo/tests/vm/judge_alsa_vm.py" --make-song "$root/music/songs/tone-997.wav"
install -m 0755 "$guest" "$root/sbin/songdeck-vm"
install -m 0644 "$repo/tests/vm/guest_lib.sh" "$root/sbin/songdeck-vm-lib"
kernel="$(ls "$root"/boot/vmlinuz-* | tail -n 1)"
initrd="$(ls "$root"/boot/initrd.img-* | tail -n 1)"
cp "$kernel" "$logs/vmlinuz"
cp "$initrd" "$logs/initrd.img"
size_mb=$(($(du -sm --one-file-system "$root" | cut -f1) + 300))
mkfs.ext4 -q -F -L songdeck-vm -d "$root" "$logs/disk.img" "${size_mb}M"
fresh_root_end "$root"
check_root=""
step "  $size_mb MB disk, kernel $(basename "$kernel")"

# Boots the machine, the kernel's command line ending with $2, keeping what
# the card played and the guest's notes as $1card.wav and $1notes.log, and
# judges them.
run_machine() {
  local name="$1" words="$2" vm_started
  vm_started=$(date +%s)
  # shift=1: the guest's processor runs 500 million instructions a second of
  # its own time, a modest single-board computer's pace. panic=-1: should
  # the guest's script end, the kernel restarts at once, which -no-reboot
  # makes qemu's end, instead of waiting for the timeout.
  timeout 1800 qemu-system-x86_64 -machine pc -accel tcg -icount shift=1,sleep=off \
    -m 1024 -smp 1 -nic none -display none -no-reboot "${qemu[@]}" \
    -kernel "$logs/vmlinuz" -initrd "$logs/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 init=/sbin/songdeck-vm$words" \
    -drive "file=$logs/disk.img,format=raw,if=virtio" \
    -audiodev "wav,id=card,path=$logs/${name}card.wav,out.frequency=48000,out.channels=2,out.format=s16" \
    -device intel-hda -device hda-duplex,audiodev=card \
    -serial "file:$logs/${name}console.log" -serial "file:$logs/${name}notes.log" ||
    { tail -n 30 "$logs/${name}console.log" >&2; fail "qemu failed or did not end in time"; }
  step "  the machine ran for $(seconds_since "$vm_started") s"
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$logs/${name}card.wav" "$logs/${name}notes.log" "$logs/${name}console.log" "$keep/"
  fi
  python3 "$repo/tests/vm/judge_alsa_vm.py" $figures "$logs/${name}notes.log" \
    "$logs/${name}card.wav" ||
    { tail -n 30 "$logs/${name}console.log" >&2; fail "what the card played is not right"; }
}

step "booting it under qemu (TCG, -icount): the guest runs for about 80 s of its own time"
run_machine "" "$append"
# CI's own run plays once more on the user's own default device, a plug to
# the card, which cannot take back what it holds: every change drops it.
if [ -z "$figures" ] && [ "$guest" = "$repo/tests/vm/guest.sh" ]; then
  step "again, with the user's own ALSA configuration defining the default device"
  run_machine default- "$append songdeck.asoundrc"
fi
step "passed in $(seconds_since "$started") s"
