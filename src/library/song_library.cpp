#include "library/song_library.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// miniaudio opens a path with a blocking read, which never returns on a pipe
// with no writer. Regular files are what it can decode; folders fail at once.
bool safe_to_open(const fs::directory_entry& entry) {
  std::error_code error;
  const fs::file_status status = entry.status(error);
  return !error && (fs::is_regular_file(status) || fs::is_directory(status));
}

}  // namespace

std::error_code load_song_library(PlayerState& state, std::string_view folder) {
  std::error_code error;
  fs::directory_iterator entries(fs::path(folder), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::size_t slot = state.song_paths.size();
    if (slot == kSoundSlotCount) {
      break;
    }
    state.song_paths.push_back(std::string(folder) + entries->path().filename().string());
    if (safe_to_open(*entries)) {
      const ma_result result =
          ma_sound_init_from_file(&state.engine, state.song_paths.back().c_str(), 0, nullptr,
                                  nullptr, &state.sound_slots[slot]);
      state.slot_loaded[slot] = result == MA_SUCCESS;
    }
  }
  return error;
}

std::size_t slots_in_use(const PlayerState& state) {
  return std::min(state.song_paths.size(), kSoundSlotCount);
}

ma_sound* playable_sound(PlayerState& state, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= slots_in_use(state) ||
      !state.slot_loaded[index]) {
    return nullptr;
  }
  return &state.sound_slots[index];
}

void release_song_library(PlayerState& state) {
  for (std::size_t slot = 0; slot < slots_in_use(state); ++slot) {
    if (state.slot_loaded[slot]) {
      ma_sound_uninit(&state.sound_slots[slot]);
      state.slot_loaded[slot] = false;
    }
  }
}
