#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/song_library.hpp"
#include "test_support.hpp"

// The engine's pitch stage, which every sound passes through: a copy at a
// pitch of 1, and still a resampler at any other.

namespace {

// A stereo song of `frames` frames whose every sample differs from the one
// before it: left a ramp, right the ramp's negation.
std::vector<float> ramp(ma_uint64 frames) {
  std::vector<float> samples(frames * kTestChannels);
  for (ma_uint64 i = 0; i < frames; ++i) {
    samples[i * kTestChannels] = static_cast<float>(i + 1) / static_cast<float>(frames);
    samples[i * kTestChannels + 1] = -samples[i * kTestChannels];
  }
  return samples;
}

}  // namespace

// Every frame of a song comes out of the engine as its decoder gives it, from
// the first to the last and none held back: a song at the engine's rate as
// its file holds it, and a converted one as its conversion gives it.
TEST(PitchStage, SongsComeOutOfTheEngineBitExact) {
  for (const ma_uint32 rate : {kTestRate, 44100U}) {
    SCOPED_TRACE(rate);
    constexpr ma_uint64 kFrames = 4000;
    TempFolder folder;
    write_wav_frames(folder.path / "song.wav", ramp(kFrames), rate);
    OneSongPlayer song(folder, kTestRate);
    song.on_play();
    // Mixed in pieces that do not divide miniaudio's reads, and past the end.
    std::vector<float> played;
    for (const ma_uint64 piece : {700, 1, 333, 4096, 4096}) {
      const std::vector<float> out = song.mix_samples(piece);
      played.insert(played.end(), out.begin(), out.end());
    }

    ma_data_source* source = ma_sound_get_data_source(&song.state.sound_slots[0]);
    ASSERT_EQ(ma_data_source_seek_to_pcm_frame(source, 0), MA_SUCCESS);
    std::vector<float> decoded(played.size());
    ma_uint64 frames = 0;
    ma_data_source_read_pcm_frames(source, decoded.data(), played.size() / kTestChannels, &frames);
    ASSERT_GT(frames, kFrames * kTestRate / rate - 2);
    decoded.resize(frames * kTestChannels);
    played.resize(decoded.size() + kTestChannels);

    int differing = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      differing += played[i] == decoded[i] ? 0 : 1;
    }
    EXPECT_EQ(differing, 0) << "of " << decoded.size() << " samples";
    if (rate == kTestRate) {
      EXPECT_EQ(played[(kFrames - 1) * kTestChannels], 1.0F) << "the last frame was not heard";
      EXPECT_EQ(played[kFrames * kTestChannels], 0.0F) << "the song did not end after it";
    }
  }
}

// A pitch other than 1, which songdeck never sets, is still a resampler:
// at 2 the song plays twice as fast, its ramp rising by two steps a frame,
// and the move from the copy to resampling jumps by no more than that.
TEST(PitchStage, AnotherPitchStillResamples) {
  constexpr ma_uint64 kFrames = 20000;
  TempFolder folder;
  write_wav_frames(folder.path / "song.wav", ramp(kFrames), kTestRate);
  OneSongPlayer song(folder, kTestRate);
  song.on_play();
  const std::vector<float> before = song.mix_samples(1000);
  ma_sound& sound = song.state.sound_slots[0];
  ma_sound_set_pitch(&sound, 2.0F);
  const std::vector<float> after = song.mix_samples(3000);

  const float step = 1.0F / kFrames;
  float previous = before[(1000 - 1) * kTestChannels];
  float largest_rise = 0;
  for (std::size_t i = 0; i < after.size(); i += kTestChannels) {
    largest_rise = std::max(largest_rise, after[i] - previous);
    EXPECT_GE(after[i], previous) << "the ramp went back at frame " << i / kTestChannels;
    previous = after[i];
  }
  EXPECT_NEAR(largest_rise, 2 * step, step / 100);
  EXPECT_NEAR(after.back() * -1, after[after.size() - 2], 1e-6) << "the channels came apart";
  // Twice as far into the song as it was mixed past the change.
  EXPECT_NEAR(after[after.size() - kTestChannels], (1000 + 2 * 3000) * step, 3 * step);
}
