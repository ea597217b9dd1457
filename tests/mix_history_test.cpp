#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/player_state.hpp"
#include "library/song_library.hpp"
#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"
#include "played_songs.hpp"
#include "test_support.hpp"

namespace {

// A song and an engine that mix it the way the sound output does.
struct MixedSong {
  ma_engine engine;
  ma_sound sound;
  ma_sound other;
  bool has_other = false;
  MixHistory history;

  MixedSong(const std::filesystem::path& file) {
    init_silent_engine(engine);
    EXPECT_EQ(ma_sound_init_from_file(&engine, file.string().c_str(), 0, nullptr, nullptr, &sound),
              MA_SUCCESS);
    history.sounds = {&sound};
    history.keep_frames = kTestRate * 2;
  }
  ~MixedSong() {
    if (has_other) {
      ma_sound_uninit(&other);
    }
    ma_sound_uninit(&sound);
    uninit_player_engine(engine);
  }

  // A second song in the same engine and mix.
  ma_sound& add_other(const std::filesystem::path& file) {
    has_other = ma_sound_init_from_file(&engine, file.string().c_str(), 0, nullptr, nullptr,
                                        &other) == MA_SUCCESS;
    EXPECT_TRUE(has_other);
    history.sounds.push_back(&other);
    return other;
  }
  MixedSong(const MixedSong&) = delete;
  MixedSong& operator=(const MixedSong&) = delete;

  // The left channel of the next `frames` frames.
  std::vector<float> mix(ma_uint64 frames) { return mix_left(history, engine, frames); }
};

// The left channel of the song's first `frames` frames, played on with
// nothing taken back.
std::vector<float> played_on(const std::filesystem::path& file, ma_uint64 frames) {
  MixedSong song(file);
  ma_sound_start(&song.sound);
  return song.mix(frames);
}

double largest_difference(const std::vector<float>& heard,
                          const std::vector<float>& expected,
                          std::size_t from) {
  double largest = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const float want = from + i < expected.size() ? expected[from + i] : 0.0F;
    largest = std::max(largest, std::fabs(static_cast<double>(heard[i]) - want));
  }
  return largest;
}

}  // namespace

// What the output queued at the server is taken back and mixed again: the
// music that follows is the music that would have followed, frame for frame,
// whatever the change, and whether or not the song is converted to the
// engine's rate (the conversion's filter is filled again as playing on would
// have filled it). A song that the mixer had played to its end while its
// end was still queued was still playing where the mix is taken back to.
TEST(MixHistory, TakenBackMixGoesOnAsIfNothingWasQueued) {
  constexpr std::size_t kSilence = 1 << 30;
  struct Case {
    const char* name;
    ma_uint32 song_rate;
    ma_uint64 song_frames;
    // What the player does between the first mix and the take-back, and
    // from which frame of the continuous mix the music then goes on.
    void (*change)(PlayedSongs&);
    std::size_t goes_on_from;
  };
  auto nothing = [](PlayedSongs&) {};
  auto stop_then_play = [](PlayedSongs& songs) {
    songs.on_stop();
    songs.on_play();
  };
  auto stop = [](PlayedSongs& songs) { songs.on_stop(); };
  auto rewind = [](PlayedSongs& songs) { songs.on_reset(); };
  const Case cases[] = {
      {"volume step while playing", kTestRate, 20000, nothing, 3100},
      {"volume step, converted song", 44100, 20000, nothing, 3100},
      {"Stop, then Play", kTestRate, 20000, stop_then_play, 3100},
      {"Stop, then Play, converted song", 44100, 20000, stop_then_play, 3100},
      {"Reset while playing", kTestRate, 20000, rewind, 0},
      {"Reset, converted song", 44100, 20000, rewind, 0},
      {"the song ended in the stretch taken back", kTestRate, 5000, nothing, 3100},
      {"a converted song ended there", 44100, 5000, nothing, 3100},
      {"Stop after the song ended there", kTestRate, 5000, stop, kSilence},
      {"Reset after the song ended there", kTestRate, 5000, rewind, 0},
      {"Reset after a converted song ended there", 44100, 5000, rewind, 0},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto file = write_song(folder, c.song_rate, c.song_frames);
    const std::vector<float> expected = played_on(file, 12000);
    PlayedSongs songs(folder);
    songs.play(file);
    songs.mix(6000);
    c.change(songs);
    EXPECT_EQ(mix_changed_since(songs.history), c.change != +nothing) << c.name;
    take_back_mix(songs.history, 3100);
    const std::vector<float> heard = songs.mix(6000);
    EXPECT_LT(largest_difference(heard, expected, c.goes_on_from), 1e-5) << c.name;
  }
}

// Stop takes back what was queued and leaves the song where the sink fell
// silent: Play goes on from there, nothing skipped and nothing repeated.
TEST(MixHistory, StoppedSongGoesOnFromWhereItWasHeardLast) {
  TempFolder folder;
  const auto file = write_song(folder, kTestRate, 20000);
  const std::vector<float> expected = played_on(file, 12000);
  MixedSong song(file);
  ma_sound_start(&song.sound);
  song.mix(6000);
  ma_sound_stop(&song.sound);
  take_back_mix(song.history, 2500);
  EXPECT_FALSE(any_sound_playing(song.history));
  EXPECT_EQ(song.history.mixed, 2500U);
  song.mix(1000);  // silence while stopped
  ma_sound_start(&song.sound);
  EXPECT_LT(largest_difference(song.mix(4000), expected, 2500), 1e-6);
}

// Stop that keeps what is queued: Play on the same song may go on with the
// queue as it stands only while the song is where the mix left it; a
// rewind, or a song whose end was mixed, needs the queue taken back.
TEST(MixHistory, StoppedSongResumesWithItsQueueOnlyAsTheMixLeftIt) {
  TempFolder folder;
  const auto file = write_song(folder, kTestRate, 20000);
  const std::vector<float> expected = played_on(file, 12000);
  struct Case {
    const char* what;
    bool rewind;
    bool start;
    bool resumes;
  };
  for (const Case& each :
       {Case{"Play", false, true, true}, Case{"still stopped", false, false, false},
        Case{"Reset, then Play", true, true, false}}) {
    SCOPED_TRACE(each.what);
    MixedSong song(file);
    ma_sound_start(&song.sound);
    song.mix(6000);
    ma_sound_stop(&song.sound);
    note_sound_stopped(song.history, &song.sound);
    EXPECT_FALSE(mix_ended_in_queue(song.history));
    if (each.rewind) {
      ma_sound_seek_to_pcm_frame(&song.sound, 0);
    }
    if (each.start) {
      ma_sound_start(&song.sound);
    }
    EXPECT_EQ(mix_resumes_as_mixed(song.history), each.resumes);
    if (each.resumes) {
      // The next frames mixed are the ones after the queue.
      EXPECT_LT(largest_difference(song.mix(4000), expected, 6000), 1e-6);
    }
  }
}

TEST(MixHistory, SongWhoseEndWasMixedNeverResumesWithItsQueue) {
  TempFolder folder;
  MixedSong song(write_song(folder, kTestRate, 5000));
  ma_sound_start(&song.sound);
  song.mix(6000);
  EXPECT_TRUE(mix_ended_in_queue(song.history));
  ma_sound_stop(&song.sound);
  note_sound_stopped(song.history, &song.sound);
  ma_sound_start(&song.sound);  // miniaudio starts it over
  EXPECT_FALSE(mix_resumes_as_mixed(song.history));
}

// A song that played to its end long before, and stays there, is not in
// what is queued: another song stopped after it still keeps its queue.
TEST(MixHistory, SongThatEndedBeforeTheQueueLeavesItResumable) {
  TempFolder folder;
  const auto first = write_song(folder, kTestRate, 3000);
  const auto second = write_song(folder, 44100, 20000);
  MixedSong song(first);
  ma_sound& other = song.add_other(second);
  ASSERT_TRUE(song.has_other);
  ma_sound_start(&song.sound);
  song.mix(4000);           // the first song plays to its end
  song.mix(kTestRate * 3);  // silence, longer than the marks reach back
  ma_sound_start(&other);
  song.mix(6000);
  EXPECT_FALSE(mix_ended_in_queue(song.history));
  ma_sound_stop(&other);
  note_sound_stopped(song.history, &other);
  ma_sound_start(&other);
  EXPECT_TRUE(mix_resumes_as_mixed(song.history));
}

// Play on another song while the end of the one before is still queued,
// after the mixer has played it out: the queued end is taken back, that
// song stays stopped, and the other one is heard from its first frame.
TEST(MixHistory, PlayOnAnotherSongStopsAnEndStillQueued) {
  TempFolder folder;
  const auto first = write_song(folder, kTestRate, 5000);
  const auto second = write_song(folder, 44100, 20000);
  const std::vector<float> expected = played_on(second, 6000);
  PlayedSongs songs(folder);
  songs.play(first);
  songs.mix(6000);
  songs.play(second);
  ASSERT_TRUE(mix_changed_since(songs.history));
  take_back_mix(songs.history, 3100);
  EXPECT_LT(largest_difference(songs.mix(6000), expected, 0), 1e-5);
  EXPECT_FALSE(ma_sound_is_playing(&songs.sound(first)));
}
