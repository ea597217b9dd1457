#pragma once

#include <functional>
#include <string>

#include "app/player_state.hpp"

// The actions behind "Play", "Stop" and "Reset". Each keeps a reference to
// `state`, which must outlive it. Steps on a slot that is not in use, or
// whose load failed, are skipped; the state updates still happen.
// After its own steps, each calls `mix_changed` (when given), so that the
// sound output makes the change heard at once.
std::function<void()> make_on_play(PlayerState& state, std::function<void()> mix_changed = {});
std::function<void()> make_on_stop(PlayerState& state, std::function<void()> mix_changed = {});
std::function<void()> make_on_reset(PlayerState& state, std::function<void()> mix_changed = {});

// Sets the engine's master gain to `volume` percent and returns miniaudio's
// result.
ma_result apply_master_volume(ma_engine& engine, float volume);

// The line shown under the controls for the result of apply_master_volume:
// empty on success.
std::string volume_status_text(ma_result result);

// The configuration the player's engine is initialised with: no device of its
// own (the sound output reads its mix) at `channels` and
// `sample_rate`, and the conversion of songs to that rate.
ma_engine_config make_engine_config(ma_uint32 channels, ma_uint32 sample_rate);

// How the decoders of songs whose rate differs from the engine's convert
// them: with libsoxr at its very high quality, where miniaudio would
// interpolate linearly.
ma_resampler_config make_song_resampling_config();
