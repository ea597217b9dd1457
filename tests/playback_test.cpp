#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "library/song_library.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr ma_uint64 kSongFrames = 48000;  // one second
constexpr ma_uint64 kBefore = 4800;       // played before the action
constexpr ma_uint64 kAfter = 960;         // mixed after the action

// The tests judge what a listener hears: the frames the engine mixes,
// compared with the songs' own frames. Every song is a ramp whose frame i
// holds (i + 1) / 65536 (exact in a float), so each mixed sample names the
// song frame it came from. s0 sounds on the left channel only, s1 on the
// right only and s2 on both, so two songs can be told apart in one mix.
//
// miniaudio pulls a playing song in blocks and plays out the block it holds
// before a seek takes effect: after a rewind, up to one block of the old
// position is heard before the first frame. 0.11.22 held one frame; 0.11.25
// holds a whole block (1024 frames here, 21 ms at 48 kHz).
constexpr std::size_t kFramesHeardBeforeASeek = 1024;

constexpr float kStep = 1.0F / 65536;

void write_ramp_wav(const fs::path& file, bool left, bool right) {
  std::vector<float> frames(kSongFrames * kTestChannels);
  for (ma_uint64 i = 0; i < kSongFrames; ++i) {
    const float value = static_cast<float>(i + 1) * kStep;
    frames[i * kTestChannels] = left ? value : 0.0F;
    frames[i * kTestChannels + 1] = right ? value : 0.0F;
  }
  write_wav_frames(file, frames);
}

// Which song frame each mixed sample of one channel carries at `gain`; -1
// for silence.
std::vector<std::int64_t> song_frames(const std::vector<float>& samples, float gain = 1.0F) {
  std::vector<std::int64_t> heard;
  for (const float sample : samples) {
    heard.push_back(std::llround(sample / gain / kStep) - 1);
  }
  return heard;
}

testing::AssertionResult is_silent(const std::vector<std::int64_t>& heard) {
  for (std::size_t t = 0; t < heard.size(); ++t) {
    if (heard[t] != -1) {
      return testing::AssertionFailure() << "song frame " << heard[t] << " heard at " << t;
    }
  }
  return testing::AssertionSuccess();
}

// The song goes on without a gap or a repeat, from song frame `first`.
testing::AssertionResult goes_on_from(const std::vector<std::int64_t>& heard, std::int64_t first) {
  for (std::size_t t = 0; t < heard.size(); ++t) {
    if (heard[t] != first + static_cast<std::int64_t>(t)) {
      return testing::AssertionFailure() << "heard song frame " << heard[t] << " at " << t
                                         << ", expected " << first + static_cast<std::int64_t>(t);
    }
  }
  return testing::AssertionSuccess();
}

// The song is heard from its first frame on, after at most the frames that
// miniaudio held before the seek.
testing::AssertionResult starts_over(const std::vector<std::int64_t>& heard) {
  const auto first = std::find(heard.begin(), heard.end(), 0);
  const auto late = static_cast<std::size_t>(first - heard.begin());
  if (first == heard.end() || late > kFramesHeardBeforeASeek) {
    return testing::AssertionFailure()
           << "the first frame is not heard within " << kFramesHeardBeforeASeek << " frames";
  }
  return goes_on_from({first, heard.end()}, 0) << " (after " << late << " earlier frames)";
}

// What one mixing pass gave each channel.
struct Mixed {
  std::vector<float> left, right;
};

// The player loaded with the songs of `folder`, on a silent engine.
struct LoadedPlayer {
  explicit LoadedPlayer(const TempFolder& folder) {
    init_silent_engine(state.engine);
    EXPECT_FALSE(load_song_library(state, folder.slash_path()));
    // The files are named s0.wav, s1.wav ...; the listing order is the
    // file system's, so find which line each one got.
    for (std::size_t line = 0; line < state.song_paths.size(); ++line) {
      const std::string name = fs::path(state.song_paths[line]).filename().string();
      if (name.size() == 6 && name[0] == 's' && name.ends_with(".wav")) {
        song[name[1] - '0'] = static_cast<int>(line);
      }
    }
  }
  ~LoadedPlayer() {
    release_song_library(state);
    uninit_player_engine(state.engine);
  }
  LoadedPlayer(const LoadedPlayer&) = delete;
  LoadedPlayer& operator=(const LoadedPlayer&) = delete;

  void select(int song_number) { state.selected_song = song[song_number]; }
  ma_sound& sound(int song_number) { return state.sound_slots[song[song_number]]; }
  bool playing(int song_number) { return ma_sound_is_playing(&sound(song_number)); }
  std::int64_t cursor(int song_number) { return cursor_of(sound(song_number)); }
  float mix_frames(ma_uint64 frames) { return mix(state.engine, frames); }
  Mixed mix_channels(ma_uint64 frames) {
    std::vector<float> out(frames * kTestChannels);
    EXPECT_EQ(ma_engine_read_pcm_frames(&state.engine, out.data(), frames, nullptr), MA_SUCCESS);
    Mixed mixed;
    for (ma_uint64 i = 0; i < frames; ++i) {
      mixed.left.push_back(out[i * kTestChannels]);
      mixed.right.push_back(out[i * kTestChannels + 1]);
    }
    return mixed;
  }

  PlayerState state;
  int song[kSoundSlotCount] = {};
  std::function<void()> on_play = make_on_play(state);
  std::function<void()> on_stop = make_on_stop(state);
  std::function<void()> on_reset = make_on_reset(state);
};

// Three one-second songs s0, s1, s2 in a real folder.
class PlaybackTest : public testing::Test {
 protected:
  void SetUp() override {
    write_ramp_wav(folder.path / "s0.wav", true, false);
    write_ramp_wav(folder.path / "s1.wav", false, true);
    write_ramp_wav(folder.path / "s2.wav", true, true);
  }
  TempFolder folder;
};

// Where a song stands after the action, as heard.
enum class Position { kUntouched, kFromStart, kGoesOn, kStoppedWhereItWas, kRewoundStopped };

struct SoundAfter {
  bool playing;
  Position position;
};

// A song that had played kBefore frames and was then stopped, or rewound,
// is judged by starting it again and listening.
testing::AssertionResult sounds_as_expected(LoadedPlayer& player,
                                            int song_number,
                                            const std::vector<float>& channel,
                                            Position position) {
  const std::vector<std::int64_t> heard = song_frames(channel);
  const auto next_after_before = static_cast<std::int64_t>(kBefore);
  switch (position) {
    case Position::kUntouched:
      return is_silent(heard);
    case Position::kFromStart:
      return starts_over(heard);
    case Position::kGoesOn:
      return goes_on_from(heard, next_after_before);
    case Position::kStoppedWhereItWas:
    case Position::kRewoundStopped: {
      if (auto silent = is_silent(heard); !silent) {
        return silent;
      }
      ma_sound_start(&player.sound(song_number));
      const Mixed again = player.mix_channels(2 * kFramesHeardBeforeASeek);
      const std::vector<std::int64_t> resumed =
          song_frames(song_number == 0 ? again.left : again.right);
      ma_sound_stop(&player.sound(song_number));
      return position == Position::kRewoundStopped ? starts_over(resumed)
                                                   : goes_on_from(resumed, next_after_before);
    }
  }
  return testing::AssertionFailure();
}

enum class Before { kNothingStarted, kPlaying0, kStopped0 };
enum class Action { kPlay, kStop, kReset };

// Every row of the playback state table, with c = song 0.
TEST_F(PlaybackTest, EveryRowOfTheStateTable) {
  struct Case {
    const char* name;
    Before before;
    Action action;
    int selected;
    SoundAfter s0, s1;
    bool is_playing_after;
    int current_after;  // a song number, or -1
  };
  using enum Position;
  const Case cases[] = {
      {"idle Play",
       Before::kNothingStarted,
       Action::kPlay,
       1,
       {false, kUntouched},
       {true, kFromStart},
       true,
       1},
      {"idle Stop",
       Before::kNothingStarted,
       Action::kStop,
       1,
       {false, kUntouched},
       {false, kUntouched},
       false,
       -1},
      {"idle Reset",
       Before::kNothingStarted,
       Action::kReset,
       1,
       {false, kUntouched},
       {false, kUntouched},
       false,
       -1},
      {"playing, Play same",
       Before::kPlaying0,
       Action::kPlay,
       0,
       {true, kGoesOn},
       {false, kUntouched},
       true,
       0},
      {"playing, Play other",
       Before::kPlaying0,
       Action::kPlay,
       1,
       {false, kStoppedWhereItWas},
       {true, kFromStart},
       true,
       1},
      {"playing, Stop same",
       Before::kPlaying0,
       Action::kStop,
       0,
       {false, kStoppedWhereItWas},
       {false, kUntouched},
       false,
       0},
      {"playing, Stop other",
       Before::kPlaying0,
       Action::kStop,
       1,
       {true, kGoesOn},
       {false, kUntouched},
       false,
       0},
      {"playing, Reset",
       Before::kPlaying0,
       Action::kReset,
       1,
       {true, kFromStart},
       {false, kUntouched},
       true,
       0},
      {"stopped, Play same",
       Before::kStopped0,
       Action::kPlay,
       0,
       {true, kGoesOn},
       {false, kUntouched},
       true,
       0},
      {"stopped, Play other",
       Before::kStopped0,
       Action::kPlay,
       1,
       {false, kStoppedWhereItWas},
       {true, kFromStart},
       true,
       1},
      {"stopped, Stop",
       Before::kStopped0,
       Action::kStop,
       1,
       {false, kStoppedWhereItWas},
       {false, kUntouched},
       false,
       0},
      {"stopped, Reset",
       Before::kStopped0,
       Action::kReset,
       0,
       {false, kRewoundStopped},
       {false, kUntouched},
       false,
       0},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedPlayer player(folder);
    if (c.before != Before::kNothingStarted) {
      player.select(0);
      player.on_play();
      player.mix_frames(kBefore);
    }
    if (c.before == Before::kStopped0) {
      player.on_stop();
      player.mix_frames(kBefore);
    }

    player.select(c.selected);
    switch (c.action) {
      case Action::kPlay:
        player.on_play();
        break;
      case Action::kStop:
        player.on_stop();
        break;
      case Action::kReset:
        player.on_reset();
        break;
    }
    const Mixed mixed = player.mix_channels(kAfter);

    EXPECT_EQ(player.playing(0), c.s0.playing);
    EXPECT_EQ(player.playing(1), c.s1.playing);
    EXPECT_FALSE(player.playing(2));
    EXPECT_EQ(player.cursor(2), 0);  // never started, so never read
    EXPECT_EQ(player.state.is_playing, c.is_playing_after);
    EXPECT_EQ(player.state.current_song, c.current_after == -1 ? -1 : player.song[c.current_after]);
    // Each song is judged while the other one still sounds as it did.
    EXPECT_TRUE(sounds_as_expected(player, 1, mixed.right, c.s1.position)) << "s1";
    EXPECT_TRUE(sounds_as_expected(player, 0, mixed.left, c.s0.position)) << "s0";
  }
}

TEST_F(PlaybackTest, PlayOnAnotherSongLeavesTheOldOneWhereItWasAndRestartsItLater) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  player.mix_frames(kBefore);
  player.select(1);
  player.on_play();
  Mixed mixed = player.mix_channels(kAfter);
  EXPECT_FALSE(player.playing(0));
  EXPECT_TRUE(is_silent(song_frames(mixed.left)));
  EXPECT_TRUE(starts_over(song_frames(mixed.right)));

  player.select(0);
  player.on_play();
  mixed = player.mix_channels(2 * kFramesHeardBeforeASeek);
  EXPECT_TRUE(player.playing(0));
  EXPECT_TRUE(starts_over(song_frames(mixed.left)));
  EXPECT_FALSE(player.playing(1));
  EXPECT_TRUE(is_silent(song_frames(mixed.right)));
}

TEST_F(PlaybackTest, SongThatPlayedToItsEndStartsOverOnPlay) {
  LoadedPlayer player(folder);
  player.select(2);
  player.on_play();
  const Mixed whole = player.mix_channels(kSongFrames + kAfter);
  player.mix_frames(kAfter);  // the pass after the data ran out stops it
  EXPECT_FALSE(player.playing(2));
  EXPECT_TRUE(ma_sound_at_end(&player.sound(2)));
  EXPECT_TRUE(player.state.is_playing);
  // Every frame of the song was heard, up to the last, then silence.
  const std::vector<std::int64_t> heard = song_frames(whole.left);
  EXPECT_TRUE(goes_on_from({heard.begin(), heard.begin() + kSongFrames}, 0));
  EXPECT_TRUE(is_silent({heard.begin() + kSongFrames, heard.end()}));

  player.on_play();
  const Mixed again = player.mix_channels(kAfter);
  EXPECT_TRUE(player.playing(2));
  EXPECT_TRUE(starts_over(song_frames(again.right)));
}

TEST_F(PlaybackTest, StopOnAnotherSelectionLetsTwoSongsSoundAtOnce) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  player.mix_frames(kBefore);

  player.select(1);
  player.on_stop();
  EXPECT_FALSE(player.state.is_playing);
  player.select(2);
  player.on_play();
  // s2 sounds on both channels, s0 on the left one only.
  Mixed mixed = player.mix_channels(kAfter);
  const std::vector<std::int64_t> s2 = song_frames(mixed.right);
  EXPECT_TRUE(starts_over(s2));
  std::vector<float> left_without_s2;
  for (std::size_t t = 0; t < mixed.left.size(); ++t) {
    left_without_s2.push_back(mixed.left[t] - mixed.right[t]);
  }
  EXPECT_TRUE(goes_on_from(song_frames(left_without_s2), kBefore));
  EXPECT_TRUE(player.playing(0));
  EXPECT_TRUE(player.playing(2));

  player.select(0);
  player.on_stop();
  mixed = player.mix_channels(kAfter);
  EXPECT_EQ(mixed.left, mixed.right);
  EXPECT_TRUE(goes_on_from(song_frames(mixed.right), s2.back() + 1));
  EXPECT_FALSE(player.playing(0));
  EXPECT_TRUE(player.playing(2));
}

TEST_F(PlaybackTest, ResetAfterStopMakesTheNextPlayStartOver) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  player.mix_frames(kBefore);
  player.on_stop();
  player.on_reset();
  EXPECT_TRUE(is_silent(song_frames(player.mix_channels(kBefore).left)));
  EXPECT_FALSE(player.playing(0));
  player.on_play();
  EXPECT_TRUE(starts_over(song_frames(player.mix_channels(2 * kFramesHeardBeforeASeek).left)));
}

// Slots without a sound are never handed to miniaudio (its sound operations
// misbehave on a failed sound); the playback state moves all the same.
TEST(PlaybackWithoutSounds, ActionsOnlyMoveTheState) {
  TempFolder folder;
  std::ofstream(folder.path / "broken.mp3") << "no audio here";
  write_wav(folder.path / "s0.wav", kSongFrames);
  TempFolder empty;

  for (const TempFolder* songs : {&folder, &empty}) {
    SCOPED_TRACE(songs->path);
    LoadedPlayer player(*songs);
    const int unplayable = player.state.song_paths.empty() ? 0 : 1 - player.song[0];
    player.state.selected_song = unplayable;
    player.on_play();
    EXPECT_TRUE(player.state.is_playing);
    EXPECT_EQ(player.state.current_song, unplayable);
    player.on_reset();
    EXPECT_EQ(player.mix_frames(kAfter), 0.0F);
    player.on_stop();
    EXPECT_FALSE(player.state.is_playing);
    player.on_play();
    player.state.selected_song = 5;  // no slot in use
    player.on_play();
    player.on_stop();
    player.on_reset();
    EXPECT_EQ(player.state.current_song, 5);
    EXPECT_EQ(player.mix_frames(kAfter), 0.0F);
  }
}

TEST_F(PlaybackTest, MasterVolumeFollowsTheSlider) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  ASSERT_EQ(apply_master_volume(player.state.engine, 100.0F), MA_SUCCESS);
  std::vector<std::int64_t> heard = song_frames(player.mix_channels(kAfter).left);
  ASSERT_TRUE(goes_on_from(heard, 0));

  struct Case {
    float volume;
    float gain;
  };
  for (const Case c : {Case{50.0F, 0.5F}, Case{0.0F, 0.0F}, Case{100.0F, 1.0F}, Case{37.5F, 0.375F},
                       Case{1.0F, 0.01F}}) {
    SCOPED_TRACE(c.volume);
    const std::int64_t next = heard.back() + 1;
    EXPECT_EQ(apply_master_volume(player.state.engine, c.volume), MA_SUCCESS);
    EXPECT_EQ(ma_engine_get_volume(&player.state.engine), c.gain);
    const std::vector<float> left = player.mix_channels(kAfter).left;
    if (c.gain == 0.0F) {
      EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0F);
      // Silence does not pause: the song goes on under it.
      heard.back() += static_cast<std::int64_t>(kAfter);
      continue;
    }
    // Each sample is the song's own, scaled by the gain.
    heard = song_frames(left, c.gain);
    EXPECT_TRUE(goes_on_from(heard, next));
  }
}

// The device's period is what keeps the music whole on a busy machine: with
// miniaudio's default the sound server holds too little of it and the song
// breaks up (bench/break_bench.py counts the breaks). The device must really
// get the longer period, read back from the running device; it opens in its
// own format at first and in the engine's when it is opened again.
// miniaudio's null backend keeps the test away from any sound server.
TEST(OutputDevice, RunsWithTheLongPeriodInTheRightFormat) {
  ma_backend null_backend = ma_backend_null;
  ma_context context;
  ASSERT_EQ(ma_context_init(&null_backend, 1, nullptr, &context), MA_SUCCESS);
  ma_device plain;
  ma_device_config plain_config = ma_device_config_init(ma_device_type_playback);
  ASSERT_EQ(ma_device_init(&context, &plain_config, &plain), MA_SUCCESS);

  struct Case {
    const char* name;
    ma_uint32 channels, sample_rate;
    ma_uint32 expected_channels, expected_rate;
  } const cases[] = {
      {"first open", 0, 0, plain.playback.channels, plain.sampleRate},
      {"opened again", 1, 22050, 1, 22050},
  };
  for (const Case& c : cases) {
    SoundOutput output;
    output.channels = c.channels;
    output.sample_rate = c.sample_rate;
    const ma_device_config config = make_output_device_config(output);
    ma_device device;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS) << c.name;
    const double period_ms =
        1000.0 * device.playback.internalPeriodSizeInFrames / device.playback.internalSampleRate;
    // At 90 ms and below the music still broke up beside two busy loops per
    // core; much above 100 ms Stop and the volume would lag behind the keys.
    EXPECT_GE(period_ms, 95.0) << c.name;
    EXPECT_LE(period_ms, 110.0) << c.name;
    EXPECT_EQ(device.playback.format, ma_format_f32) << c.name;
    EXPECT_EQ(device.playback.channels, c.expected_channels) << c.name;
    EXPECT_EQ(device.sampleRate, c.expected_rate) << c.name;
    ma_device_uninit(&device);
  }
  ma_device_uninit(&plain);
  ma_context_uninit(&context);
}

TEST(VolumeStatusText, IsEmptyOnSuccessAndNamesTheError) {
  EXPECT_EQ(volume_status_text(MA_SUCCESS), "");
  EXPECT_EQ(volume_status_text(MA_INVALID_ARGS), "Volume not applied: Invalid argument");
}

}  // namespace
