# shellcheck shell=bash
# Sourced by fresh-root.sh: runs the programs of an ARM root on this
# machine, through qemu-user and the kernel's binfmt_misc.

# Lets this machine run the programs of an ARCH (arm64, armhf) root: the
# kernel hands them to Debian's qemu-user-static through binfmt_misc, with
# the F flag (the kernel opens the emulator once, so it works inside a root)
# and the C flag (a set-user-ID program such as sudo gets its owner's
# rights). What this mounts, registers or replaces, fresh_root_unemulate
# (called when a check ends) undoes, last change first.
fresh_root_undo=()
fresh_root_emulate() {
  local emulator binfmt=/proc/sys/fs/binfmt_misc
  case "$1" in
    arm64) emulator=qemu-aarch64 ;;
    armhf) emulator=qemu-arm ;;
    *) say "no emulator for $1"; return 1 ;;
  esac
  apt_install qemu-user-static
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    fresh_root_undo=("umount $binfmt" "${fresh_root_undo[@]}")
  fi
  local entry="$binfmt/$emulator"
  if [ -e "$entry" ] && ! grep -q '^flags: .*C' "$entry"; then
    # Registered without C (binfmt-support does so): put back as it was.
    local saved
    saved="$(awk -v name="$emulator" '
      /^interpreter / {interpreter = $2} /^flags: / {flags = $2} /^offset / {offset = $2}
      /^magic / {magic = $2} /^mask / {mask = $2}
      END {gsub(/../, "\\x&", magic); gsub(/../, "\\x&", mask)
        printf ":%s:M:%s:%s:%s:%s:%s", name, offset, magic, mask, interpreter, flags}' "$entry")"
    echo -1 >"$entry"
    fresh_root_undo=("echo '$saved' >$binfmt/register" "${fresh_root_undo[@]}")
  fi
  if [ ! -e "$entry" ]; then
    sed 's/:\([A-Z]*\)$/:\1C/' "/usr/lib/binfmt.d/$emulator.conf" >"$binfmt/register"
    fresh_root_undo=("echo -1 >$entry" "${fresh_root_undo[@]}")
  fi
  grep -qx enabled "$entry" || { say "binfmt_misc's $emulator is disabled"; return 1; }
}

fresh_root_unemulate() {
  local undo
  for undo in "${fresh_root_undo[@]}"; do
    eval "$undo"
  done
  fresh_root_undo=()
}
