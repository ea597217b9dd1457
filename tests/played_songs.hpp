#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <miniaudio.h>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "output/mix_history.hpp"
#include "playback/playback.hpp"
#include "test_support.hpp"

// Songs mixed the way the sound output mixes them, for the tests of what a
// change to the mix takes back and of how it is made heard.

// The left channel of the next `frames` frames of `engine`'s mix, taken the
// way the sound output takes it, in pieces of the size a sound server asks
// for.
inline std::vector<float> mix_left(MixHistory& history, ma_engine& engine, ma_uint64 frames) {
  std::vector<float> left;
  std::vector<float> out(700 * kTestChannels);
  while (frames > 0) {
    const auto piece = static_cast<ma_uint32>(std::min<ma_uint64>(frames, 700));
    mix_frames(history, engine, out.data(), piece);
    for (ma_uint32 i = 0; i < piece; ++i) {
      left.push_back(out[i * kTestChannels]);
    }
    frames -= piece;
  }
  return left;
}

// The songs of a folder in the player's own state, driven by its own
// actions, each telling the mix what it stopped as the sound output is
// told, and mixed as the output mixes them.
struct PlayedSongs {
  explicit PlayedSongs(const TempFolder& folder) {
    init_silent_engine(state.engine);
    EXPECT_FALSE(load_song_library(state, folder.slash_path()));
    history.sounds = playable_sounds(state);
    history.keep_frames = kTestRate * 2;
  }
  ~PlayedSongs() {
    release_song_library(state);
    uninit_player_engine(state.engine);
  }
  PlayedSongs(const PlayedSongs&) = delete;
  PlayedSongs& operator=(const PlayedSongs&) = delete;

  // The menu line of `file`: the folder is listed in the file system's order.
  std::int32_t line_of(const std::filesystem::path& file) const {
    for (std::size_t line = 0; line < state.song_paths.size(); ++line) {
      if (std::filesystem::path(state.song_paths[line]).filename() == file.filename()) {
        return static_cast<std::int32_t>(line);
      }
    }
    ADD_FAILURE() << file << " was not loaded";
    return -1;
  }
  // Selects `file` on the menu and presses Play.
  void play(const std::filesystem::path& file) {
    state.selected_song = line_of(file);
    on_play();
  }
  ma_sound& sound(const std::filesystem::path& file) { return state.sound_slots[line_of(file)]; }
  std::vector<float> mix(ma_uint64 frames) { return mix_left(history, state.engine, frames); }

  PlayerState state;
  MixHistory history;
  MixChanged tell_mix = [this](const ma_sound* stopped) {
    if (stopped != nullptr) {
      note_sound_stopped(history, stopped);
    }
  };
  std::function<void()> on_play = make_on_play(state, tell_mix);
  std::function<void()> on_stop = make_on_stop(state, tell_mix);
  std::function<void()> on_reset = make_on_reset(state, tell_mix);
};

// A song whose every frame differs from its neighbours: a tone with a rising
// level, at `rate`.
inline std::filesystem::path write_song(const TempFolder& folder,
                                        ma_uint32 rate,
                                        ma_uint64 frames) {
  std::vector<float> samples;
  for (ma_uint64 n = 0; n < frames; ++n) {
    const double value = 0.8 * (0.2 + 0.8 * static_cast<double>(n) / static_cast<double>(frames)) *
                         std::sin(2 * 3.14159265358979 * 997.0 * static_cast<double>(n) / rate);
    samples.push_back(static_cast<float>(value));
    samples.push_back(static_cast<float>(value));
  }
  const auto file = folder.path / ("song-" + std::to_string(rate) + ".wav");
  write_wav_frames(file, samples, rate);
  return file;
}
