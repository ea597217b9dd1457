#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <miniaudio.h>

// The song folder, relative to the working directory.
inline constexpr std::string_view kSongFolder = "songs/";

// How many songs get a sound, and so the most songs the menu lists.
inline constexpr std::size_t kSoundSlotCount = 10;

// Everything main owns for the whole run. The components and closures keep
// the addresses of these fields, and miniaudio keeps the addresses of the
// engine and the sounds, so a PlayerState is never copied or moved.
struct PlayerState {
  std::vector<std::string> song_paths;
  // What the menu shows of each song path: the same text, except that
  // anything that could drive the terminal is replaced (see song_line).
  std::vector<std::string> song_lines;
  std::array<ma_sound, kSoundSlotCount> sound_slots;
  // Whether slot i holds a loaded sound. miniaudio's sound operations are
  // not safe on a sound whose initialisation failed, so those slots are
  // listed but never touched.
  std::array<bool, kSoundSlotCount> slot_loaded{};
  std::int32_t selected_song = 0;
  std::int32_t current_song = -1;
  bool is_playing = false;
  float volume = 50.0F;
  ma_engine engine;

  PlayerState() = default;
  PlayerState(const PlayerState&) = delete;
  PlayerState& operator=(const PlayerState&) = delete;
};
