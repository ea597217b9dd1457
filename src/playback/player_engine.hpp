#pragma once

#include <miniaudio.h>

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

// How the engine's pitch stage, which every sound passes through, works:
// a copy while the pitch is 1, as it always is here, and miniaudio's linear
// resampler otherwise.
ma_resampler_config make_pitch_resampling_config();

// Has `sound` skip the engine's spatializer where it changes nothing: a song
// with the engine's channels, or a mono one, at the listener's place, where
// songdeck leaves every sound. Called once the sound is loaded.
void skip_idle_spatializer(ma_engine& engine, ma_sound& sound);
