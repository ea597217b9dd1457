/*
 * Plays short generated songs in an engine without a device, which moves on only when a test calls
 * mix, so cursors can be compared to exact frame counts. The tests change a sound through
 * miniaudio's public calls and look at the result through the helpers for its private fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "output/miniaudio_private.hpp"
#include "test_support.hpp"

// What the take-back relies on in miniaudio's private fields, one behaviour
// a test: each fails if a miniaudio release changes it.

namespace {

// A started sound of a song at `rate`, `frames` long, in an engine with no
// device at kTestRate.
struct StartedSong {
  TempFolder folder;
  ma_engine engine;
  ma_sound sound;

  StartedSong(ma_uint32 rate, ma_uint64 frames) {
    const auto file = folder.path / "song.wav";
    // Samples are interleaved, so a frame takes kTestChannels values. The length is in frames at
    // the song's own rate.
    write_wav_frames(file, std::vector<float>(frames * kTestChannels, 0.25F), rate);
    init_silent_engine(engine);
    EXPECT_EQ(ma_sound_init_from_file(&engine, file.string().c_str(), 0, nullptr, nullptr, &sound),
              MA_SUCCESS);
    ma_sound_start(&sound);
  }
  ~StartedSong() {
    // The sound goes before the engine it belongs to; folder, a member, is destroyed only after
    // this body has run.
    ma_sound_uninit(&sound);
    uninit_player_engine(engine);
  }
  StartedSong(const StartedSong&) = delete;
  StartedSong& operator=(const StartedSong&) = delete;
};

}  // namespace

TEST(MiniaudioPrivate, SeekWaitsForTheNextMixAndCanBeTakenFromIt) {
  StartedSong song(kTestRate, kTestRate);
  mix(song.engine, 1000);
  EXPECT_FALSE(pending_seek(&song.sound));

  ma_sound_seek_to_pcm_frame(&song.sound, 20000);
  EXPECT_EQ(pending_seek(&song.sound), 20000U) << "the seek is made at once, not kept";
  mix(song.engine, 480);
  EXPECT_FALSE(pending_seek(&song.sound));
  const std::int64_t after_seek = cursor_of(song.sound);
  EXPECT_GT(after_seek, 20000) << "the mixer did not make the seek";

  ma_sound_seek_to_pcm_frame(&song.sound, 5000);
  EXPECT_EQ(take_pending_seek(&song.sound), 5000U);
  EXPECT_FALSE(pending_seek(&song.sound));
  // With the seek taken away, the song plays on from after 20000 instead of jumping back to 5000.
  mix(song.engine, 480);
  EXPECT_GT(cursor_of(song.sound), after_seek)
      << "a seek taken from the sound was made all the same";
}

TEST(MiniaudioPrivate, CursorRunsAheadOfTheMixByWhatTheCacheHolds) {
  // Mixed in pieces that do not divide the cache's reads.
  for (const ma_uint32 rate : {kTestRate, 44100U}) {
    StartedSong song(rate, kTestRate * 2);
    ma_uint64 mixed = 0;
    for (const ma_uint64 piece : {700, 1, 333, 4096}) {
      mix(song.engine, piece);
      mixed += piece;
      // What was read less what is still cached is what was mixed: 700, 701, 1034, then 5130
      // frames. The count is in the engine's frames even for the 44100 Hz song.
      EXPECT_EQ(cursor_of(song.sound) - static_cast<std::int64_t>(cached_frames(&song.sound)),
                static_cast<std::int64_t>(mixed))
          << rate << " Hz, after " << mixed << " frames";
    }
    drop_cached_frames(&song.sound);
    EXPECT_EQ(cached_frames(&song.sound), 0U);
  }
}

TEST(MiniaudioPrivate, ConvertedRatesAreTheDecodersOwn) {
  ma_uint32 rate_in = 0;
  ma_uint32 rate_out = 0;
  {
    StartedSong song(44100, 1000);
    ASSERT_TRUE(converted_rates(&song.sound, rate_in, rate_out));
    EXPECT_EQ(rate_in, 44100U);
    EXPECT_EQ(rate_out, kTestRate);
  }
  // A song already at the engine's rate is not converted, so there are no rates to report.
  StartedSong song(kTestRate, 1000);
  EXPECT_FALSE(converted_rates(&song.sound, rate_in, rate_out));
}

TEST(MiniaudioPrivate, SoundThatPlayedToItsEndIsMarkedAndStopped) {
  StartedSong song(kTestRate, 1000);
  mix(song.engine, 2000);
  EXPECT_TRUE(ma_sound_at_end(&song.sound));
  EXPECT_FALSE(ma_sound_is_playing(&song.sound));
  EXPECT_TRUE(take_end_mark(&song.sound));
  EXPECT_FALSE(ma_sound_at_end(&song.sound));
  // Taking the mark clears it, so a second take finds nothing.
  EXPECT_FALSE(take_end_mark(&song.sound));
}
