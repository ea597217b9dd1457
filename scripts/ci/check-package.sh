#!/usr/bin/env bash
# Checks the Debian package of an architecture (default: this machine's):
# builds it (scripts/package.sh), runs lintian on it (an error or a warning
# fails), then on a fresh minimal Debian 12 root of that architecture, as a
# normal user with sudo (an arm64 root runs under qemu-user, through
# binfmt_misc: see fresh_root_emulate): `apt-get install ./songdeck_*.deb` pulls in only the
# libraries the program needs and the recommended sound libraries, and their
# own dependencies; `man --warnings songdeck` renders with no warning;
# songdeck in a folder with songs/ draws its panel in tmux, Enter ends it
# with status 0 and it has written no file; `apt-get remove songdeck` leaves
# none of its files behind.
#
# With --no-root, only the package and lintian (armhf has no root of its own
# here: its build is checked by scripts/ci/test-arm.sh).
#
# Usage (as root, or with sudo): scripts/ci/check-package.sh [--no-root] [amd64|arm64|armhf]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/fresh-check.sh"

with_root=1
if [ "${1:-}" = --no-root ]; then
  with_root=0
  shift
fi
native="$(dpkg --print-architecture)"
arch="${1:-$native}"
started=$(date +%s)
fresh_check_begin "package check ($arch)" "package-$arch"

# Installed packages of the root, one a line, sorted.
packages_of() {
  chroot "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort
}

fresh_check_build_package "$arch"
step "$(basename "$deb"): $(stat -c %s "$deb") bytes"
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
step "  Depends: $depends"
step "  Recommends: $recommends"
[ "$recommends" = "libpulse0, libasound2" ] || fail "Recommends is not the two sound libraries"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "the section is not sound"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the package is not for $arch"

step "lintian"
apt_install lintian
if ! lintian --fail-on error,warning "$deb" >"$logs/lintian.log" 2>&1; then
  cat "$logs/lintian.log" >&2
  fail "lintian found errors or warnings"
fi
grep -v '^running with root privileges' "$logs/lintian.log" | sed 's/^/  /' || true
step "lintian: $(grep -c '^E:' "$logs/lintian.log" || true) errors, $(grep -c '^W:' "$logs/lintian.log" || true) warnings"

if [ $with_root -eq 0 ]; then
  step "passed in $(seconds_since "$started") s (no root)"
  exit 0
fi

step "a fresh Debian 12 $arch root (after $(seconds_since "$started") s)"
root_arch=""
if [ "$arch" != "$native" ]; then
  fresh_root_emulate "$arch"
  root_arch="$arch"
fi
root="$(fresh_root_start bookworm "songdeck-package-$arch" "$root_arch")"
check_root="$root"
cp "$deb" "$root/tmp/"
deb_in_root="/tmp/$(basename "$deb")"
cp "$repo/demo/songs/Morning Arpeggio.wav" "$root/tmp/"
fresh_root_as_root "$root" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq man-db >/dev/null" || fail "could not install man-db in the root"
packages_of "$root" >"$logs/before"

step "apt-get install $deb_in_root, as $fresh_root_user with sudo"
fresh_root_as_user "$root" "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  $deb_in_root" >"$logs/install.log" 2>&1 ||
  { tail -n 30 "$logs/install.log" >&2; fail "apt-get install of the package failed"; }
packages_of "$root" >"$logs/after"
comm -13 "$logs/before" "$logs/after" >"$logs/new"
step "  it installed $(wc -l <"$logs/new") packages: $(tr '\n' ' ' <"$logs/new")"

# Depends names exactly the packages of the libraries the program itself
# needs (its NEEDED entries); what those need in turn, such as libsoxr0's
# libgomp1, their own packages' Depends bring.
needed="$(fresh_root_as_root "$root" 'ldd /usr/bin/songdeck')"
grep -q 'not found' <<<"$needed" && fail "a library of songdeck is missing: $needed"
grep -qi ftxui <<<"$needed" && fail "songdeck loads FTXUI's shared libraries"
sonames="$(readelf -d "$root/usr/bin/songdeck" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
owners="$(awk '$2 == "=>" {print $1, $3}' <<<"$needed" | while read -r soname library; do
  grep -qxF "$soname" <<<"$sonames" || continue
  chroot "$root" dpkg -S "$library" 2>/dev/null || chroot "$root" dpkg -S "/usr$library"
done | cut -d: -f1 | sort -u)"
[ "$(tr ',' '\n' <<<"$depends" | awk '{print $1}' | sort -u)" = "$owners" ] ||
  fail "Depends ($depends) is not the set of packages of the libraries songdeck loads ($(tr '\n' ' ' <<<"$owners"))"

# Everything new is songdeck, or what its fields (and theirs) call for.
fresh_root_as_root "$root" 'apt-cache depends --recurse --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances songdeck' |
  awk '{print $NF}' | tr -d '<>' | sort -u >"$logs/wanted"
unwanted="$(comm -23 "$logs/new" "$logs/wanted" | grep -vx songdeck || true)"
[ -z "$unwanted" ] || fail "apt-get install pulled in packages songdeck does not call for: $unwanted"
for library in libpulse0 libasound2; do
  grep -qx "$library" "$logs/after" || fail "the recommended $library was not installed"
done

step "man --warnings songdeck"
fresh_root_as_user "$root" 'MANWIDTH=80 man --warnings songdeck 2>/tmp/man.err >/tmp/man.out'
[ -s "$root/tmp/man.out" ] || fail "man songdeck printed nothing"
[ ! -s "$root/tmp/man.err" ] || { cat "$root/tmp/man.err" >&2; fail "man songdeck warned"; }
for section in NAME SYNOPSIS KEYS MOUSE 'EXIT STATUS' ENVIRONMENT; do
  grep -q "^$section\$" "$root/tmp/man.out" || fail "the manual page has no $section section"
done
step "  $(wc -l <"$root/tmp/man.out") lines, no warning"

step "songdeck in tmux, in a folder with songs/"
fresh_root_as_user "$root" 'mkdir -p ~/music/songs && cp "/tmp/Morning Arpeggio.wav" ~/music/songs/'
# Every path under the user's home and /tmp, to see what the run adds.
paths_of_run() {
  (cd "$root" && find "home/$fresh_root_user" tmp -path tmp/run -prune -o -print | sort)
}
paths_of_run >"$logs/paths-before"
fresh_root_panel_then_enter "$root" songdeck 60 "cd ~/music && songdeck"
# A machine with no sound server or card: the panel says so, and nothing
# that the sound libraries print reaches the terminal.
above="$(sed -n '/╭/q;/./p' <<<"$panel_scrollback" | wc -l)"
sed -n '/╭/,/╰/p' <<<"$panel_scrollback" | sed 's/^/  /'
[ "$above" -eq 0 ] || fail "$above lines were printed above the panel"
grep -q '^│No sound: ' <<<"$panel_scrollback" || fail "the panel does not say there is no sound"
# libpulse keeps its own state in ~/.config/pulse and /tmp/pulse-*.
written="$(paths_of_run | comm -13 "$logs/paths-before" - |
  grep -Ev "^(home/$fresh_root_user/\.config(/pulse(/.*)?)?|tmp/pulse-[^/]+(/.*)?)\$" || true)"
[ -z "$written" ] || fail "songdeck wrote files: $written"
step "  panel drawn, nothing above it, \"No sound\" in it; Enter ended it with status 0; no file written"

step "apt-get remove songdeck"
fresh_root_as_root "$root" 'dpkg -L songdeck' | grep -vx '/\.' >"$logs/files"
fresh_root_as_user "$root" 'sudo DEBIAN_FRONTEND=noninteractive apt-get remove -y -q songdeck' \
  >"$logs/remove.log" 2>&1 || { tail -n 30 "$logs/remove.log" >&2; fail "apt-get remove failed"; }
left=""
while read -r path; do
  # Folders such as /usr/bin stay because other packages own them.
  if [ -e "$root$path" ] && ! chroot "$root" dpkg -S "$path" >/dev/null 2>&1; then
    left+=" $path"
  fi
done <"$logs/files"
[ -z "$left" ] || fail "apt-get remove left behind:$left"
status="$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}' songdeck 2>/dev/null || true)"
[[ "$status" != [ir]* ]] || fail "dpkg still records songdeck as '$status'"
step "  $(grep -c . "$logs/files") paths checked, none left"

step "passed in $(seconds_since "$started") s"
