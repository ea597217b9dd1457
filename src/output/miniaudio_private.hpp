#pragma once

#include <optional>

#include <miniaudio.h>

// What the take-back needs of miniaudio's sounds that its public interface
// does not give: each function reaches into a private field of miniaudio
// 0.11.25, all of them in miniaudio_private.cpp. tests/miniaudio_private_test.cpp
// holds one test per behaviour relied on, each failing if a miniaudio
// release changes it.

// The frame an action asked a sound to seek to, which the mixer has not
// taken yet (miniaudio keeps it until the sound is next mixed).
std::optional<ma_uint64> pending_seek(const ma_sound* sound);
// Takes that seek from the sound, which then no longer makes it.
std::optional<ma_uint64> take_pending_seek(ma_sound* sound);

// How many frames miniaudio has read ahead of what it mixed, into a sound's
// own cache; dropping them makes the next mix read the data source afresh.
ma_uint64 cached_frames(const ma_sound* sound);
void drop_cached_frames(ma_sound* sound);

// The song's own rate and the rate its decoder converts it to, where the
// resource manager's decoder converts one to the other.
bool converted_rates(ma_sound* sound, ma_uint32& rate_in, ma_uint32& rate_out);

// Clears the mark the mixer leaves on a sound that played to its end (which
// miniaudio then stops), and says whether it was set.
bool take_end_mark(ma_sound* sound);

// The decoder that reads a loaded sound, from its resource manager's data
// buffer (every song is read whole into memory); null for any other sound.
// For the tests, which check which decoder a song got.
const ma_decoding_backend_vtable* sound_decoder(const ma_sound* sound);
