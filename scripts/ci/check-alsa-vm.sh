#!/usr/bin/env bash
# songdeck on a real kernel sound driver: through ALSA with no sound server,
# as on Raspberry Pi OS Lite or a headless Debian box, and through the
# desktops' own servers on the same card. A Debian 12 virtual machine
# (qemu-system-x86_64 under TCG, with -icount so that the guest's clock does
# not depend on this machine's speed or load) runs Debian's kernel with an
# emulated Intel HDA card, whose output qemu writes to a WAV file. The
# songdeck package is installed there, and tests/vm/guest.sh drives it in
# tmux: a 997 Hz tone played whole, Stop, Play, a volume step and Reset five
# times each, the player stalled for 300 ms; through ALSA alone, then also
# the card held by another program and then freed, the card taken out of
# the machine and put back. tests/vm/judge_alsa_vm.py judges the WAV and the
# screens: no break in the tone, its level and pitch, each join after Stop
# and Play, the delay of each key, and the "No sound" lines.
# The machine boots once for each of (--boots=LIST, all unless given):
#   alsa           ALSA alone, on the card's plughw device
#   alsa-default   the user's own ALSA configuration defining the default
#                  device, on which every change drops what the device
#                  holds and writes again from the frame heard
#   pulseaudio     PulseAudio with timer-based scheduling and the card's 2 s
#                  buffer, as on real hardware (qemu hides the VM from it)
#   pulseaudio-vm  PulseAudio scheduling the card by its interrupts, as it
#                  does in a VM
#   pipewire       PipeWire with wireplumber and pipewire-pulse
#   pipewire-trixie  the same on Debian 13 (PipeWire 1.4, wireplumber 0.5;
#                  not one of CI's boots)
# Each boot takes about 45 s here.
#
# Usage (as root, or with sudo): scripts/ci/check-alsa-vm.sh [--keep=FOLDER]
#   [--player=PATH] [--guest=PATH] [--install=PACKAGE] [--append=WORDS]
#   [--qemu=WORDS] [--figures] [--boots=LIST]
# --keep copies the WAVs and the guest's notes there (the other boots' as
# NAME-card.wav and NAME-notes.log). --player puts another
# build of songdeck (say, main as it was: build-bench-before/out/songdeck)
# in place of the package's program, to compare what the judge prints.
# The benchmark (bench/bench-alsa-vm.sh) runs another guest script, with a
# Debian package more in the guest and words more on the kernel's command
# line (songdeck.stalls=100,300,500), and has the judge print the figures
# only (one boot, alsa, unless --boots says otherwise). --qemu adds words to
# qemu's own command line.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/fresh-check.sh"
keep="" player="" guest="$repo/tests/vm/guest.sh" install="" append="" figures="" qemu=()
boots=""
for arg in "$@"; do
  case "$arg" in
    --keep=*) keep="${arg#--keep=}" ;;
    --player=*) player="$(realpath "${arg#--player=}")" ;;
    --guest=*) guest="$(realpath "${arg#--guest=}")" ;;
    --install=*) install="${arg#--install=}" ;;
    --append=*) append=" ${arg#--append=}" ;;
    --qemu=*) read -ra qemu <<<"${arg#--qemu=}" ;;
    --figures) figures="--figures" ;;
    --boots=*) boots="${arg#--boots=}" ;;
    *)
      echo "usage: $0 [--keep=FOLDER] [--player=PATH] [--guest=PATH] [--install=PACKAGE]" \
        "[--append=WORDS] [--qemu=WORDS] [--figures] [--boots=LIST]" >&2
      exit 2
      ;;
  esac
done
# A benchmark's run boots once, as it is told.
if [ -z "$boots" ] && [ -n "$figures" ]; then boots=alsa; fi
boots="${boots:-alsa,alsa-default,pulseaudio,pulseaudio-vm,pipewire}"
started=$(date +%s)
fresh_check_begin "ALSA virtual machine" "alsa-vm"
apt_install qemu-system-x86 e2fsprogs

fresh_check_build_package amd64

# The guest's system without songdeck, for a Debian suite: its kernel,
# ALSA's tools, tmux, the libraries the package needs and recommends, and
# the desktops' sound servers with udev. Kept beside the fresh roots under a name that changes
# with the list, and made again when it is a week old, as they are.
vm_packages="linux-image-amd64 tmux alsa-utils kmod libsoxr0 libpulse0 udev pulseaudio \
pulseaudio-utils pipewire pipewire-pulse wireplumber dbus"
vm_base() {
  local suite="$1" base
  base="$fresh_root_cache/$suite-card-vm-$(md5sum <<<"$vm_packages" | cut -c1-8)"
  mkdir -p "$fresh_root_cache"
  (
    flock 9
    if [ -z "$(find "$base/.complete" -mtime -7 2>/dev/null)" ]; then
      local made
      made="$(fresh_root_start "$suite" "songdeck-$suite-vm-base")" || exit 1
      fresh_root_as_root "$made" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q $vm_packages && apt-get clean" >"$logs/base-$suite.log" 2>&1 ||
        { tail -n 30 "$logs/base-$suite.log" >&2; exit 1; }
      rm -rf --one-file-system "$base"
      mv "$made" "$base"
      touch "$base/.complete"
    fi
  ) 9>"$fresh_root_cache/.$suite-card-vm.lock" || return 1
  echo "$base"
}

# The guest's disk for SUITE, $logs/disk-SUITE.img, with its kernel and
# initrd beside it: the base, the package installed from its file (all it
# depends on is there already: nothing is downloaded), the song and the
# guest's script.
make_disk() {
  local suite="$1" base root kernel initrd size_mb
  base="$(vm_base "$suite")" || fail "could not make the guest's Debian $suite system"
  root="$fresh_root_work/songdeck-$suite-vm"
  check_root="$root"
  rm -rf --one-file-system "$root"
  fresh_root_copy "$base" "$root"
  cp "$deb" "$root/tmp/"
  fresh_root_as_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    /tmp/$(basename "$deb")" >"$logs/install-$suite.log" 2>&1 ||
    { tail -n 30 "$logs/install-$suite.log" >&2; fail "the package did not install"; }
  if [ -n "$install" ]; then
    fresh_root_as_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      --no-install-recommends $install" >"$logs/install-more-$suite.log" 2>&1 ||
      { tail -n 30 "$logs/install-more-$suite.log" >&2; fail "$install did not install"; }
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
  cp "$kernel" "$logs/vmlinuz-$suite"
  cp "$initrd" "$logs/initrd.img-$suite"
  size_mb=$(($(du -sm --one-file-system "$root" | cut -f1) + 300))
  mkfs.ext4 -q -F -L songdeck-vm -d "$root" "$logs/disk-$suite.img" "${size_mb}M"
  fresh_root_end "$root"
  check_root=""
  step "  $size_mb MB disk, kernel $(basename "$kernel")"
}

# The Debian suite that BOOT's guest runs.
boot_suite() {
  if [ "$1" = pipewire-trixie ]; then echo trixie; else echo bookworm; fi
}
for suite in $(for boot in ${boots//,/ }; do boot_suite "$boot"; done | sort -u); do
  step "a Debian $suite root with Debian's kernel, ALSA's tools, the sound servers, tmux and the package"
  make_disk "$suite"
done

# Boots the machine for the boot $1 in the background, from its suite's
# disk, the kernel's command line ending with $2 and qemu's with the words
# after it, keeping what the card played and the guest's notes as
# $1-card.wav and $1-notes.log. The boots run side by side, each on a
# copy-on-write view of its disk (-snapshot): under
# -icount what a guest does and when, by its own clock, is the same however
# many run at once.
declare -A machine_pid=()
start_machine() {
  local boot="$1" name="$1-" words="$2" suite
  suite="$(boot_suite "$boot")"
  shift 2
  # shift=1: the guest's processor runs 500 million instructions a second of
  # its own time, a modest single-board computer's pace. panic=-1: should
  # the guest's script end, the kernel restarts at once, which -no-reboot
  # makes qemu's end, instead of waiting for the timeout.
  timeout 1800 qemu-system-x86_64 -machine pc -accel tcg -icount shift=1,sleep=off \
    -m 1024 -smp 1 -nic none -display none -no-reboot -snapshot "${qemu[@]}" "$@" \
    -kernel "$logs/vmlinuz-$suite" -initrd "$logs/initrd.img-$suite" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 init=/sbin/songdeck-vm$words" \
    -drive "file=$logs/disk-$suite.img,format=raw,if=virtio" \
    -audiodev "wav,id=card,path=$logs/${name}card.wav,out.frequency=48000,out.channels=2,out.format=s16" \
    -device intel-hda -device hda-duplex,audiodev=card \
    -serial "file:$logs/${name}console.log" -serial "file:$logs/${name}notes.log" \
    >"$logs/${name}qemu.log" 2>&1 &
  machine_pid[$boot]=$!
}

# The boots still running, ended where one has failed.
end_machines() {
  kill "${machine_pid[@]}" 2>/dev/null || true
}

# Waits for the boot NAME to end, then judges what its card played.
judge_machine() {
  local name="$1-"
  wait "${machine_pid[$1]}" ||
    { tail -n 30 "$logs/${name}console.log" "$logs/${name}qemu.log" >&2
      end_machines; fail "qemu failed or did not end in time"; }
  step "  the machine ended $(seconds_since "$started") s after the check began"
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$logs/${name}card.wav" "$logs/${name}notes.log" "$logs/${name}console.log" "$keep/"
  fi
  python3 "$repo/tests/vm/judge_alsa_vm.py" $figures "$logs/${name}notes.log" \
    "$logs/${name}card.wav" ||
    { tail -n 30 "$logs/${name}console.log" >&2; end_machines
      fail "what the card played is not right"; }
}

# PulseAudio turns its timer-based scheduling off where the processor's
# hypervisor bit or the machine's maker ("QEMU") says it runs in a VM, and
# schedules the card by its interrupts; on real hardware it reads ahead
# into the card's whole 2 s buffer. wireplumber, in a VM, has PipeWire keep
# 8192 frames more in the card. These hide the VM from both.
hardware=(-cpu qemu64,-hypervisor -smbios type=1,manufacturer=Songdeck)
declare -A boot_title=(
  [alsa]="through ALSA alone, on the card's own device"
  [alsa-default]="through ALSA, the user's own configuration defining the default device"
  [pulseaudio]="through PulseAudio on the card, timer-based, as on real hardware"
  [pulseaudio-vm]="through PulseAudio on the card, interrupt-driven, as in a VM"
  [pipewire]="through PipeWire, wireplumber and pipewire-pulse on the card, as on real hardware"
  [pipewire-trixie]="the same on Debian 13: PipeWire 1.4 and wireplumber 0.5")
for boot in ${boots//,/ }; do
  case "$boot" in
    alsa) start_machine alsa "$append" ;;
    # Every change drops what the user's own default device, a plug to the
    # card, holds: it cannot take back.
    alsa-default) start_machine alsa-default "$append songdeck.asoundrc" ;;
    pulseaudio) start_machine pulseaudio "$append songdeck.server=pulseaudio" "${hardware[@]}" ;;
    pulseaudio-vm) start_machine pulseaudio-vm "$append songdeck.server=pulseaudio" ;;
    pipewire | pipewire-trixie)
      start_machine "$boot" "$append songdeck.server=pipewire" "${hardware[@]}" ;;
    *) fail "no such boot: $boot" ;;
  esac
done
step "booting it under qemu (TCG, -icount), $boots side by side: each guest runs for 80 to 100 s of its own time"
for boot in ${boots//,/ }; do
  step "$boot: ${boot_title[$boot]}"
  judge_machine "$boot"
done
step "passed in $(seconds_since "$started") s"
