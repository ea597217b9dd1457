#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/player_state.hpp"

// Lists the entries of `folder` in the order the file system gives them and
// loads entry i into sound slot i; entries past kSoundSlotCount are left out.
// Only regular files are loaded; anything else, a file that fails to load
// and one that would hang the decoder keep their line and slot but no sound. A pipe or device is
// never opened, so it cannot block start-up. Returns the error that stopped the listing, if any;
// what was loaded before it stays loaded.
std::error_code load_song_library(PlayerState& state, std::string_view folder = kSongFolder);

// Whether miniaudio may be given the file: false for the malformed files
// known to hang its decoders, for files too large for miniaudio to load and
// for files that cannot be opened, which then stay listed without a sound.
bool safe_to_decode(const std::filesystem::path& file);

// The menu's text for a song path: the path itself when it is printable
// UTF-8, otherwise a copy in which every control character (C0, DEL, C1)
// and every byte that is not valid UTF-8 is replaced by U+FFFD. File names
// may hold any byte but a slash, and the terminal must never receive one of
// them raw.
std::string song_line(std::string_view song_path);

// The number of slots that belong to a menu line.
std::size_t slots_in_use(const PlayerState& state);

// The sound of slot `index`, or null when the index names no slot in use or
// the slot's load failed.
ma_sound* playable_sound(PlayerState& state, std::int32_t index);

// Every playable sound, in slot order: what the output brings back when it
// takes the mix back.
std::vector<ma_sound*> playable_sounds(PlayerState& state);

// Uninitialises the loaded sounds in ascending slot order. Must run before
// the engine is uninitialised.
void release_song_library(PlayerState& state);
