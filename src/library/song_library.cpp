#include "library/song_library.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include "playback/player_engine.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// How a folder entry becomes the text of its song path and the name that
// miniaudio opens: the one place where Windows differs.
#ifdef _WIN32
// Names are UTF-16. The song path gets the UTF-8 form, in which Windows
// itself replaces an unpaired surrogate with U+FFFD (std::filesystem would
// throw). miniaudio opens the UTF-16 path, because its char* opens go
// through fopen, which reads the bytes in the ANSI code page.
std::string utf8_name(const fs::path& name) {
  const std::wstring& wide = name.native();
  const int wide_size = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), size, nullptr, nullptr);
  return text;
}

ma_result init_sound(ma_engine& engine, const fs::path& file, ma_sound& sound) {
  return ma_sound_init_from_file_w(&engine, file.c_str(), 0, nullptr, nullptr, &sound);
}
#else
// Names are bytes, shown and opened as the file system lists them.
std::string utf8_name(const fs::path& name) {
  return name.string();
}

ma_result init_sound(ma_engine& engine, const fs::path& file, ma_sound& sound) {
  return ma_sound_init_from_file(&engine, file.c_str(), 0, nullptr, nullptr, &sound);
}
#endif

// miniaudio opens a path with a blocking read, which never returns on a pipe
// with no writer; only regular files can hold a song.
bool is_regular_file(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error);
}

constexpr std::string_view kReplacement = "\uFFFD";

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

// One UTF-8 sequence at the start of a text: how many bytes it takes (one
// for a byte that starts no valid sequence) and whether it is printable.
struct Sequence {
  std::size_t length;
  bool printable;
};

Sequence next_sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80U) {
    return {1, lead >= 0x20U && lead != 0x7FU};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
    code_point = lead & 0x1FU;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    code_point = lead & 0x0FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    code_point = lead & 0x07U;
  } else {
    return {1, false};
  }
  if (text.size() < length) {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) {
      return {1, false};
    }
    code_point = (code_point << 6U) | (byte & 0x3FU);
  }
  const bool overlong =
      (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (overlong || surrogate || code_point > 0x10FFFF) {
    return {1, false};
  }
  const bool c1_control = code_point < 0xA0;
  return {length, !c1_control};
}

}  // namespace

std::string song_line(std::string_view song_path) {
  std::string line;
  line.reserve(song_path.size());
  while (!song_path.empty()) {
    const Sequence sequence = next_sequence(song_path);
    if (sequence.printable) {
      line += song_path.substr(0, sequence.length);
    } else {
      line += kReplacement;
    }
    song_path.remove_prefix(sequence.length);
  }
  return line;
}

std::error_code load_song_library(PlayerState& state, std::string_view folder) {
  std::error_code error;
  fs::directory_iterator entries(fs::path(folder), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::size_t slot = state.song_paths.size();
    if (slot == kSoundSlotCount) {
      break;
    }
    state.song_paths.push_back(std::string(folder) + utf8_name(entries->path().filename()));
    state.song_lines.push_back(song_line(state.song_paths.back()));
    // The entry's path is the folder joined with the name as listed: on
    // POSIX the very bytes of the song path.
    const fs::path& file = entries->path();
    if (is_regular_file(*entries) && safe_to_decode(file)) {
      state.slot_loaded[slot] =
          init_sound(state.engine, file, state.sound_slots[slot]) == MA_SUCCESS;
      if (state.slot_loaded[slot]) {
        skip_idle_spatializer(state.engine, state.sound_slots[slot]);
      }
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

std::vector<ma_sound*> playable_sounds(PlayerState& state) {
  std::vector<ma_sound*> sounds;
  for (std::size_t slot = 0; slot < kSoundSlotCount; ++slot) {
    if (ma_sound* sound = playable_sound(state, static_cast<std::int32_t>(slot))) {
      sounds.push_back(sound);
    }
  }
  return sounds;
}

void release_song_library(PlayerState& state) {
  for (std::size_t slot = 0; slot < slots_in_use(state); ++slot) {
    if (state.slot_loaded[slot]) {
      ma_sound_uninit(&state.sound_slots[slot]);
      state.slot_loaded[slot] = false;
    }
  }
}
