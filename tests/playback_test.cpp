#include "playback/playback.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "library/song_library.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr ma_uint64 kSongFrames = 48000;  // one second
constexpr ma_uint64 kBefore = 4800;       // played before the action
constexpr ma_uint64 kAfter = 960;         // mixed after the action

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
    ma_engine_uninit(&state.engine);
  }
  LoadedPlayer(const LoadedPlayer&) = delete;
  LoadedPlayer& operator=(const LoadedPlayer&) = delete;

  void select(int song_number) { state.selected_song = song[song_number]; }
  ma_sound& sound(int song_number) { return state.sound_slots[song[song_number]]; }
  bool playing(int song_number) { return ma_sound_is_playing(&sound(song_number)); }
  std::int64_t cursor(int song_number) { return cursor_of(sound(song_number)); }
  float mix_frames(ma_uint64 frames) { return mix(state.engine, frames); }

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
    for (int i = 0; i < 3; ++i) {
      std::string name = "s";
      name += std::to_string(i);
      name += ".wav";
      write_wav(folder.path / name, kSongFrames);
    }
  }
  TempFolder folder;
};

// Where a song stands after the action and kAfter mixed frames.
enum class Position { kUntouched, kFromStart, kGoesOn, kStoppedWhereItWas, kRewoundStopped };

struct SoundAfter {
  bool playing;
  Position position;
};

std::int64_t expected_cursor(Position position) {
  switch (position) {
    case Position::kUntouched:
    case Position::kRewoundStopped:
      return 0;
    case Position::kFromStart:
      return kAfter;
    case Position::kGoesOn:
      return kBefore + kAfter;
    case Position::kStoppedWhereItWas:
      return kBefore;
  }
  return -2;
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
    player.mix_frames(kAfter);

    EXPECT_EQ(player.playing(0), c.s0.playing);
    EXPECT_EQ(player.cursor(0), expected_cursor(c.s0.position));
    EXPECT_EQ(player.playing(1), c.s1.playing);
    EXPECT_EQ(player.cursor(1), expected_cursor(c.s1.position));
    EXPECT_FALSE(player.playing(2));
    EXPECT_EQ(player.cursor(2), 0);
    EXPECT_EQ(player.state.is_playing, c.is_playing_after);
    EXPECT_EQ(player.state.current_song, c.current_after == -1 ? -1 : player.song[c.current_after]);
  }
}

TEST_F(PlaybackTest, PlayOnAnotherSongLeavesTheOldOneWhereItWasAndRestartsItLater) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  player.mix_frames(kBefore);
  player.select(1);
  player.on_play();
  player.mix_frames(kAfter);
  EXPECT_FALSE(player.playing(0));
  EXPECT_EQ(player.cursor(0), kBefore);

  player.select(0);
  player.on_play();
  player.mix_frames(kAfter);
  EXPECT_TRUE(player.playing(0));
  EXPECT_EQ(player.cursor(0), kAfter);
  EXPECT_FALSE(player.playing(1));
  EXPECT_EQ(player.cursor(1), kAfter);
}

TEST_F(PlaybackTest, SongThatPlayedToItsEndStartsOverOnPlay) {
  LoadedPlayer player(folder);
  player.select(2);
  player.on_play();
  player.mix_frames(kSongFrames + kAfter);
  player.mix_frames(kAfter);  // the pass after the data ran out stops it
  EXPECT_FALSE(player.playing(2));
  EXPECT_TRUE(ma_sound_at_end(&player.sound(2)));
  EXPECT_TRUE(player.state.is_playing);

  player.on_play();
  player.mix_frames(kAfter);
  EXPECT_TRUE(player.playing(2));
  EXPECT_EQ(player.cursor(2), kAfter);
}

TEST_F(PlaybackTest, StopOnAnotherSelectionLetsTwoSongsSoundAtOnce) {
  LoadedPlayer player(folder);
  player.select(0);
  player.on_play();
  player.mix_frames(kAfter);
  const float one_song = player.mix_frames(kAfter);
  ASSERT_GT(one_song, 0.0F);
  // A song that just started misses about one frame of the first period.
  const float tolerance = one_song * 2 / kAfter;

  player.select(1);
  player.on_stop();
  EXPECT_FALSE(player.state.is_playing);
  player.select(2);
  player.on_play();
  EXPECT_NEAR(player.mix_frames(kAfter), 2 * one_song, tolerance);
  EXPECT_TRUE(player.playing(0));
  EXPECT_TRUE(player.playing(2));

  player.select(0);
  player.on_stop();
  EXPECT_NEAR(player.mix_frames(kAfter), one_song, tolerance);
  EXPECT_FALSE(player.playing(0));
  EXPECT_TRUE(player.playing(2));
}

TEST_F(PlaybackTest, ResetAfterStopMakesTheNextPlayStartOver) {
  LoadedPlayer player(folder);
  player.on_play();
  player.mix_frames(kBefore);
  player.on_stop();
  player.on_reset();
  player.mix_frames(kBefore);
  EXPECT_FALSE(player.playing(player.state.current_song));
  player.on_play();
  player.mix_frames(kAfter);
  EXPECT_EQ(cursor_of(player.state.sound_slots[player.state.current_song]), kAfter);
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
  player.mix_frames(kAfter);
  const float full = player.mix_frames(kAfter);
  ASSERT_GT(full, 0.0F);

  struct Case {
    float volume;
    float gain;
  };
  for (const Case c : {Case{50.0F, 0.5F}, Case{0.0F, 0.0F}, Case{100.0F, 1.0F}, Case{37.5F, 0.375F},
                       Case{1.0F, 0.01F}}) {
    SCOPED_TRACE(c.volume);
    const std::int64_t before = player.cursor(0);
    EXPECT_EQ(apply_master_volume(player.state.engine, c.volume), MA_SUCCESS);
    EXPECT_EQ(ma_engine_get_volume(&player.state.engine), c.gain);
    EXPECT_NEAR(player.mix_frames(kAfter), full * c.gain, 1e-6);
    // Silence does not pause: the song goes on under it.
    EXPECT_EQ(player.cursor(0), before + static_cast<std::int64_t>(kAfter));
  }
}

TEST(VolumeStatusText, IsEmptyOnSuccessAndNamesTheError) {
  EXPECT_EQ(volume_status_text(MA_SUCCESS), "");
  EXPECT_EQ(volume_status_text(MA_INVALID_ARGS), "Volume not applied: Invalid argument");
}

}  // namespace
