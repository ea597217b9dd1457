# shellcheck shell=bash
# What the whole-process benchmarks need. prepare_bench installs what the
# tests need, builds songdeck and the benchmarks in build-bench/, then
# installs what the benchmarks drive besides songdeck when it is missing:
# cmus, the player they compare with; flac and lame, which make their songs;
# and PipeWire, the other sound server measured (see install_private_pipewire).
# Needs $root, the checkout.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/deps.sh"

prepare_bench() {
  "$root/scripts/setup.sh" --tests
  "$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
  install_bench_tools
}

install_bench_tools() {
  apt_install cmus flac lame
  install_private_pipewire
}

# songdeck built from a copy of the checkout with one source file edited,
# to be measured beside the checkout's own build:
#   variant_source BUILD FILE SED_SCRIPT  copies the tracked files into
#     BUILD/source, applies SED_SCRIPT to FILE there and prints its path in
#     the copy, for the caller to check that the edit took;
#   commit_source BUILD COMMIT             puts the checkout's files as they
#     were at COMMIT in BUILD/source instead;
#   build_variant BUILD                    builds the player from that copy in
#     BUILD/out and prints its path.
variant_source() {
  local build="$1" file="$2" script="$3" source_copy="$1/source"
  rm -rf "$source_copy"
  mkdir -p "$source_copy"
  (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$source_copy")
  sed -i "$script" "$source_copy/$file"
  # The dependencies the checkout already set up.
  ln -sfn "$root/.deps" "$source_copy/.deps"
  echo "$source_copy/$file"
}

commit_source() {
  local build="$1" commit="$2" source_copy="$1/source"
  # git archive dates the files by the commit: a build of another commit's
  # files would look newer than them and be taken as it stands.
  rm -rf "$source_copy" "$build/out"
  mkdir -p "$source_copy"
  git -C "$root" archive "$commit" | tar -x -C "$source_copy"
  ln -sfn "$root/.deps" "$source_copy/.deps"
}

build_variant() {
  local build="$1"
  cmake -S "$build/source" -B "$build/out" -DSONGDECK_BUILD_TESTS=OFF \
    -DSONGDECK_BUILD_BENCHMARKS=OFF >/dev/null || return 1
  cmake --build "$build/out" -j "$(nproc)" --target songdeck >/dev/null || return 1
  echo "$build/out/songdeck"
}

# What a virtual machine benchmark runs: build-bench's songdeck is built,
# `players` becomes "songdeck=PATH", the PLAYERS given, then with BEFORE
# (a commit, or empty) songdeck as it was there, "before=PATH"; and `out`,
# build-bench/NAME, an empty folder for the runs.
vm_bench_setup() {
  local name="$1" before="$2" player
  shift 2
  "$root/scripts/build.sh" "$root/build-bench" -DSONGDECK_BUILD_BENCHMARKS=ON >/dev/null
  players=("songdeck=$root/build-bench/songdeck" "$@")
  if [ -n "$before" ]; then
    commit_source "$root/build-bench-before" "$before"
    player="$(build_variant "$root/build-bench-before")" ||
      { echo "songdeck at $before did not build" >&2; return 1; }
    players+=("before=$player")
  fi
  out="$root/build-bench/$name"
  rm -rf "$out"
  mkdir -p "$out"
}

# Runs the Python benchmark SCRIPT on build-bench's songdeck beside cmus;
# --before=COMMIT among the other arguments also builds the player as it was
# at COMMIT and measures it beside today's. The rest go to SCRIPT.
run_beside_before() {
  local script="$1" players="songdeck,cmus" args=() arg
  shift
  for arg in "$@"; do
    case "$arg" in
      --before=*)
        commit_source "$root/build-bench-before" "${arg#--before=}"
        players="songdeck,before=$(build_variant "$root/build-bench-before"),cmus"
        ;;
      *) args+=("$arg") ;;
    esac
  done
  python3 "$root/bench/$script" "$root/build-bench/songdeck" --players="$players" "${args[@]}"
}
