#pragma once

#include <functional>
#include <string>

#include "app/player_state.hpp"

// Told after an action's own steps, so that the sound output makes the
// change heard at once, with the sound the action stopped (or nullptr): a
// sound that the mixer has already played to its end does not change when
// it is stopped, but its end may still be queued to be heard.
using MixChanged = std::function<void(const ma_sound* stopped)>;

// The actions behind "Play", "Stop" and "Reset". Each keeps a reference to
// `state`, which must outlive it. Steps on a slot that is not in use, or
// whose load failed, are skipped; the state updates still happen.
// After its own steps, each calls `mix_changed` (when given).
std::function<void()> make_on_play(PlayerState& state, MixChanged mix_changed = {});
std::function<void()> make_on_stop(PlayerState& state, MixChanged mix_changed = {});
std::function<void()> make_on_reset(PlayerState& state, MixChanged mix_changed = {});

// Sets the engine's master gain to `volume` percent and returns miniaudio's
// result.
ma_result apply_master_volume(ma_engine& engine, float volume);

// The line shown under the controls for the result of apply_master_volume:
// empty on success.
std::string volume_status_text(ma_result result);

// Initialises `engine` as the player mixes: no device of its own (the sound
// output reads its mix) at `channels` and `sample_rate`, with a resource
// manager of its own that converts songs to that rate and takes MP3 songs
// back from a window of what was decoded. Released with uninit_player_engine.
ma_result init_player_engine(ma_engine& engine, ma_uint32 channels, ma_uint32 sample_rate);
void uninit_player_engine(ma_engine& engine);

// miniaudio's MP3 decoder behind a window of the last seconds decoded, so
// that a seek back into them costs a copy, for songs read whole into memory;
// it turns down WAV and FLAC, which miniaudio tries first.
ma_decoding_backend_vtable* rewindable_mp3_decoder();

// How the decoders of songs whose rate differs from the engine's convert
// them: with libsoxr at its very high quality, where miniaudio would
// interpolate linearly.
ma_resampler_config make_song_resampling_config();
