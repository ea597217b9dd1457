#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "app/player_state.hpp"

// Lists the entries of `folder` in the order the file system gives them and
// loads entry i into sound slot i; entries past kSoundSlotCount are left out.
// Only regular files and folders are opened, so a pipe or device in the
// folder cannot block start-up. Returns the error that stopped the listing,
// if any; what was loaded before it stays loaded.
std::error_code load_song_library(PlayerState& state, std::string_view folder = kSongFolder);

// The number of slots that belong to a menu line.
std::size_t slots_in_use(const PlayerState& state);

// The sound of slot `index`, or null when the index names no slot in use or
// the slot's load failed.
ma_sound* playable_sound(PlayerState& state, std::int32_t index);

// Uninitialises the loaded sounds in ascending slot order. Must run before
// the engine is uninitialised.
void release_song_library(PlayerState& state);
