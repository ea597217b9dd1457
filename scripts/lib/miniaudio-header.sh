# shellcheck shell=bash
# Sourced by deps.sh: the miniaudio header songdeck builds with, taken from
# the newest Debian suite that has 0.11.25 or a later 0.11 release, with the
# mend of miniaudio-msadpcm.patch beside this file.

# The version a miniaudio.h declares, as 0.11.25.
miniaudio_header_version() {
  awk '/^#define MA_VERSION_(MAJOR|MINOR|REVISION)[ \t]/ {v = v sep $3; sep = "."}
    END {print v}' "$1"
}

# The versions of libminiaudio-dev in Debian's suites, newest first.
libminiaudio_versions() {
  next_debian cache madison libminiaudio-dev | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
    sort -u -V -r
}

# Whether a miniaudio version is a 0.11 release songdeck may build with.
miniaudio_version_ok() {
  [[ "$1" =~ ^0\.11\.([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge $miniaudio_minimum_revision ]
}

# Whether a miniaudio.h still adds an MS-ADPCM step to a sample in 32 bits.
# The step size grows with a file's nibbles up to 0x7FFFFFFF, so a stranger's
# WAV makes that sum overflow, which is undefined behaviour (0.11.25 has it;
# the fix upstream, dr_libs pull request 335, is not in a release yet).
miniaudio_msadpcm_overflows() {
  grep -qE 'newSample[01] \+= nibble[01] \* pWav->msadpcm\.delta' "$1"
}

# The folder whose miniaudio.h songdeck builds with: .deps/miniaudio/include,
# filled from the newest libminiaudio-dev of the 0.11 series, at least
# 0.11.25, that a Debian suite on this machine's mirror has. The system's own
# package is never used: Debian 12 has none and Debian 13 has 0.11.22.
miniaudio_include_dir() {
  local include="$miniaudio_dir/include"
  if [ -f "$include/miniaudio.h" ] &&
    miniaudio_version_ok "$(miniaudio_header_version "$include/miniaudio.h")" &&
    ! miniaudio_msadpcm_overflows "$include/miniaudio.h"; then
    echo "$include"
    return 0
  fi
  # Callers use this in $(...), where a failing step would not stop the
  # script: each step says when it fails.
  local version
  version="$(libminiaudio_versions | while read -r candidate; do
      if miniaudio_version_ok "$candidate"; then
        echo "$candidate"
        break
      fi
    done)" || return 1
  if [ -z "$version" ]; then
    say "no Debian suite on this machine's mirror has miniaudio 0.11.$miniaudio_minimum_revision or a later 0.11 release"
    say "(older releases crash on malformed song files, and 0.12 changes the API); songdeck will not build with another"
    return 1
  fi
  local system
  system="$(dpkg-query -W -f='${Version}' libminiaudio-dev 2>/dev/null || true)"
  say "using miniaudio $version from Debian's archive, in .deps/miniaudio: releases before" \
    "0.11.$miniaudio_minimum_revision crash on malformed WAV and FLAC files" \
    "(the system's: ${system:-none})"
  fetch_miniaudio_header "$version" "$include" || return 1
  # Earlier set-ups put an older header beside FTXUI's, where it could be
  # found before this one.
  rm -f "$deps_dir/prefix/include/miniaudio.h"
  echo "$include"
}

# Puts the miniaudio.h of libminiaudio-dev at exactly `version` into the
# folder `include`, with the MS-ADPCM sum mended where it still overflows;
# with a third argument, as-released, as Debian ships it.
fetch_miniaudio_header() {
  local version="$1" include="$2" as_released="${3:-}" unpack="$deps_dir/apt/miniaudio" header
  mkdir -p "$deps_dir/apt/cache"
  (cd "$deps_dir/apt/cache" && rm -f libminiaudio-dev_*.deb &&
    next_debian download "libminiaudio-dev=$version") || return 1
  rm -rf "$unpack" "$include"
  dpkg-deb -x "$deps_dir"/apt/cache/libminiaudio-dev_*.deb "$unpack" || return 1
  header="$(find "$unpack" -name miniaudio.h | head -n 1)"
  [ -n "$header" ] || { say "libminiaudio-dev holds no miniaudio.h"; return 1; }
  if [ "$(miniaudio_header_version "$header")" != "${version%%[+~-]*}" ]; then
    say "libminiaudio-dev $version holds a miniaudio.h of version $(miniaudio_header_version "$header")"
    return 1
  fi
  mkdir -p "$include"
  cp "$header" "$include/miniaudio.h"
  if [ "$as_released" != as-released ] && miniaudio_msadpcm_overflows "$include/miniaudio.h"; then
    say "mending miniaudio $version's MS-ADPCM decoder (scripts/lib/miniaudio-msadpcm.patch)"
    patch --quiet --forward -p1 -d "$include" <"$deps_lib/miniaudio-msadpcm.patch" ||
      { say "scripts/lib/miniaudio-msadpcm.patch does not apply to miniaudio $version"; return 1; }
  fi
}
