// libFuzzer target: whatever bytes a song file holds, the player must load
// it, play it, rewind it and stop it, then release it, without a fault.
// Each input becomes the only file of a song folder and goes through the
// player's own code in main's order: the library loads the folder into a
// fresh engine, then Play, mixing, Reset, mixing, Stop, and the release of
// the sounds before the engine. The engine is configured as the player's but
// has no device, so the mixing is driven here in 10 ms periods.
//
// SONGDECK_FUZZ_SUFFIX names the file's ending (".wav", ".flac", ".mp3"; none
// by default), which is what miniaudio looks at first when it opens a path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <miniaudio.h>
#include <unistd.h>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "playback/playback.hpp"

namespace fs = std::filesystem;

namespace {

constexpr ma_uint32 kRate = 48000;
constexpr ma_uint32 kChannels = 2;
constexpr ma_uint64 kPeriod = kRate / 100;

// The song folder, made once per process in memory-backed storage when
// there is some, and removed when the process ends.
struct SongFolder {
  SongFolder() {
    const fs::path shm = "/dev/shm";
    const fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    root = base / ("songdeck-fuzz-" + std::to_string(getpid()));
    fs::create_directories(root / "songs");
    const char* suffix = std::getenv("SONGDECK_FUZZ_SUFFIX");
    file = root / "songs" / (std::string("song") + (suffix != nullptr ? suffix : ""));
    folder = (root / "songs").string() + "/";
  }
  ~SongFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  SongFolder(const SongFolder&) = delete;
  SongFolder& operator=(const SongFolder&) = delete;

  fs::path root;
  fs::path file;
  std::string folder;
};

void mix_periods(ma_engine& engine, ma_uint64 frames) {
  static std::vector<float> out(kPeriod * kChannels);
  for (ma_uint64 done = 0; done < frames; done += kPeriod) {
    ma_engine_read_pcm_frames(&engine, out.data(), kPeriod, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SongFolder songs;
  {
    std::ofstream out(songs.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  PlayerState state;
  // The player's own configuration, so that songs at other rates go through
  // its conversion.
  if (init_player_engine(state.engine, kChannels, kRate) != MA_SUCCESS) {
    std::abort();
  }
  load_song_library(state, songs.folder);

  const auto on_play = make_on_play(state);
  const auto on_stop = make_on_stop(state);
  const auto on_reset = make_on_reset(state);
  apply_master_volume(state.engine, state.volume);
  on_play();
  mix_periods(state.engine, 2 * kRate);
  on_reset();
  mix_periods(state.engine, kRate / 2);
  on_stop();
  mix_periods(state.engine, kPeriod);
  on_play();
  mix_periods(state.engine, kPeriod);

  release_song_library(state);
  uninit_player_engine(state.engine);
  return 0;
}
