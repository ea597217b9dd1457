/*
 * Gives the tests temporary folders, generated WAV files and an engine that advances only when a
 * test pulls frames from it. A test typically writes a clip into a TempFolder, builds a
 * OneSongPlayer on that folder, then mixes block by block and inspects the samples. Each mix moves
 * the engine's clock on, so the order and size of the calls decide what the next one returns.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <vector>
#include "library/song_library.hpp"
#include "playback/playback.hpp"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::random_device seed;
  // The random number keeps tests that run at the same time out of each other's folders.
  path = fs::temp_directory_path() / ("songdeck-test-" + std::to_string(seed()));
  fs::create_directories(path);
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports failure instead of throwing, which would end the process
  // from a destructor.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void write_wav(const fs::path& file, ma_uint64 frames, float level) {
  write_wav_frames(file, std::vector<float>(frames * kTestChannels, level));
}

void write_wav_frames(const fs::path& file,
                      const std::vector<float>& samples,
                      ma_uint32 rate,
                      ma_format format,
                      ma_uint32 channels) {
  // Samples that do not fill a last frame are dropped: 7 stereo samples make 3 frames.
  const ma_uint64 frames = samples.size() / channels;
  const ma_encoder_config config =
      ma_encoder_config_init(ma_encoding_format_wav, format, channels, rate);
  ma_encoder encoder;
#ifdef _WIN32
  // Windows' own form of a path is UTF-16; a char* open would read the ANSI code page.
  ASSERT_EQ(ma_encoder_init_file_w(file.c_str(), &config, &encoder), MA_SUCCESS) << file;
#else
  ASSERT_EQ(ma_encoder_init_file(file.c_str(), &config, &encoder), MA_SUCCESS) << file;
#endif
  // Rounded to the nearest step, where miniaudio's own conversion truncates.
  std::vector<ma_int16> shorts;
  if (format == ma_format_s16) {
    for (const float sample : samples) {
      // Clamping first keeps the cast in range. Full scale maps to ±32767, so -32768 is never
      // written; 0.25 becomes 8191.75 and is stored as 8192.
      shorts.push_back(static_cast<ma_int16>(std::lround(std::clamp(sample, -1.0F, 1.0F) * 32767)));
    }
  }
  const void* data = format == ma_format_s16 ? static_cast<const void*>(shorts.data())
                                             : static_cast<const void*>(samples.data());
  ma_uint64 written = 0;
  EXPECT_EQ(ma_encoder_write_pcm_frames(&encoder, data, frames, &written), MA_SUCCESS);
  EXPECT_EQ(written, frames);
  // Closing the encoder also completes the WAV header's sizes, so the file is readable only after
  // this.
  ma_encoder_uninit(&encoder);
}

fs::path demo_song(const std::string& name) {
  return fs::path(SONGDECK_DEMO_SONGS) / name;
}

void init_silent_engine(ma_engine& engine, ma_uint32 rate) {
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_EQ(init_player_engine(engine, kTestChannels, rate), MA_SUCCESS);
}

float mix(ma_engine& engine, ma_uint64 frames) {
  std::vector<float> out(frames * kTestChannels);
  ma_uint64 read = 0;
  EXPECT_EQ(ma_engine_read_pcm_frames(&engine, out.data(), frames, &read), MA_SUCCESS);
  double total = 0;
  for (const float sample : out) {
    // Absolute values keep the halves of a wave from cancelling out.
    total += std::fabs(sample);
  }
  return static_cast<float>(total / static_cast<double>(out.size()));
}

std::int64_t cursor_of(ma_sound& sound) {
  ma_uint64 cursor = 0;
  if (ma_sound_get_cursor_in_pcm_frames(&sound, &cursor) != MA_SUCCESS) {
    return -1;
  }
  return static_cast<std::int64_t>(cursor);
}

OneSongPlayer::OneSongPlayer(const TempFolder& folder, ma_uint32 rate) {
  init_silent_engine(state.engine, rate);
  EXPECT_FALSE(load_song_library(state, folder.slash_path()));
  EXPECT_NE(playable_sound(state, 0), nullptr);
}

OneSongPlayer::~OneSongPlayer() {
  // The sounds belong to the engine, so they go first.
  release_song_library(state);
  uninit_player_engine(state.engine);
}

std::vector<float> OneSongPlayer::mix_samples(ma_uint64 frames) {
  std::vector<float> out(frames * kTestChannels);
  EXPECT_EQ(ma_engine_read_pcm_frames(&state.engine, out.data(), frames, nullptr), MA_SUCCESS);
  return out;
}

std::vector<double> OneSongPlayer::mix_left(ma_uint64 frames) {
  const std::vector<float> out = mix_samples(frames);
  std::vector<double> left(frames);
  for (ma_uint64 i = 0; i < frames; ++i) {
    // Interleaved stereo: the left sample of frame 3 is out[6].
    left[i] = out[i * kTestChannels];
  }
  return left;
}
