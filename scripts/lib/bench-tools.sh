# What the whole-process benchmarks need. prepare_bench installs what the
# tests need, builds songdeck and the benchmarks in build-bench/, then
# installs what the benchmarks drive besides songdeck when it is missing:
# cmus, the player they compare with; flac and lame, which make their songs;
# and PipeWire (pipewire-pulse is its PulseAudio server), the other sound
# server measured. Debian enables PipeWire's user units for every user on
# install, which would replace a PulseAudio desktop's sound server at the
# next login: the units that were not enabled before are disabled again.
# Needs $root, the checkout.

source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

prepare_bench() {
  "$root/scripts/setup.sh" --tests
  "$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
  install_bench_tools
}

install_bench_tools() {
  apt_install cmus flac lame
  if command -v pipewire-pulse >/dev/null; then
    return
  fi
  local units=(pipewire.socket pipewire.service pipewire-pulse.socket pipewire-pulse.service
    wireplumber.service)
  local before=() unit i
  for unit in "${units[@]}"; do
    before+=("$(systemctl --global is-enabled "$unit" 2>/dev/null || true)")
  done
  apt_install pipewire pipewire-pulse wireplumber dbus-daemon
  for i in "${!units[@]}"; do
    if [ "${before[$i]}" != enabled ]; then
      as_root systemctl --global disable "${units[$i]}" 2>/dev/null || true
    fi
  done
}
