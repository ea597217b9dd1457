#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <miniaudio.h>

#include "app/player_state.hpp"
#include "playback/playback.hpp"

// The engine's rate and the rate of every clip the tests write, so that a
// sound's cursor advances exactly as many frames as the engine mixes.
inline constexpr ma_uint32 kTestRate = 48000;
inline constexpr ma_uint32 kTestChannels = 2;

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path with a trailing slash, the form the player uses.
  std::string slash_path() const { return path.string() + "/"; }

  std::filesystem::path path;
};

// Writes a stereo 32-bit float WAV of `frames` frames, every sample `level`.
void write_wav(const std::filesystem::path& file, ma_uint64 frames, float level = 0.25F);

// Writes a WAV of the given interleaved samples at `rate`, stereo unless
// `channels` says otherwise, stored as 32-bit float or, with `format`
// ma_format_s16, as 16-bit samples.
void write_wav_frames(const std::filesystem::path& file,
                      const std::vector<float>& samples,
                      ma_uint32 rate = kTestRate,
                      ma_format format = ma_format_f32,
                      ma_uint32 channels = kTestChannels);

// A demo song from demo/songs/ by file name.
std::filesystem::path demo_song(const std::string& name);

// Initialises an engine as the player configures its own, but with no
// device, at `rate`: time moves only when the test mixes. Released with
// uninit_player_engine.
void init_silent_engine(ma_engine& engine, ma_uint32 rate = kTestRate);

// Mixes `frames` frames and returns the mean absolute sample value.
float mix(ma_engine& engine, ma_uint64 frames);

// The sound's cursor in frames, or -1 when miniaudio has none for it.
std::int64_t cursor_of(ma_sound& sound);

// The player with the one song of a folder, on a silent engine at `rate`.
struct OneSongPlayer {
  OneSongPlayer(const TempFolder& folder, ma_uint32 rate);
  ~OneSongPlayer();
  OneSongPlayer(const OneSongPlayer&) = delete;
  OneSongPlayer& operator=(const OneSongPlayer&) = delete;

  // The next `frames` mixed frames, interleaved.
  std::vector<float> mix_samples(ma_uint64 frames);
  // Their left channel.
  std::vector<double> mix_left(ma_uint64 frames);

  PlayerState state;
  std::function<void()> on_play = make_on_play(state);
  std::function<void()> on_reset = make_on_reset(state);
};
