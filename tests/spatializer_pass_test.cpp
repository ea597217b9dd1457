#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/song_library.hpp"
#include "playback/player_engine.hpp"
#include "test_support.hpp"

namespace {

// A song of `channels` channels, each its own tone.
void write_song(const std::filesystem::path& file, ma_uint32 channels, ma_uint64 frames) {
  std::vector<float> samples(frames * channels);
  for (ma_uint64 n = 0; n < frames; ++n) {
    for (ma_uint32 c = 0; c < channels; ++c) {
      samples[n * channels + c] = static_cast<float>(
          (0.1 + 0.05 * c) * std::sin(2 * 3.14159265358979 * (300.0 + 97.0 * c) * n / kTestRate));
    }
  }
  write_wav_frames(file, samples, kTestRate, ma_format_f32, channels);
}

// What an engine of `channels` channels mixes of `sound` once it is started.
std::vector<float> mix_of(ma_engine& engine, ma_sound& sound, ma_uint64 frames) {
  ma_sound_start(&sound);
  std::vector<float> out(frames * ma_engine_get_channels(&engine));
  ma_engine_read_pcm_frames(&engine, out.data(), frames, nullptr);
  return out;
}

}  // namespace

// A loaded song skips the engine's spatializer only where the spatializer
// would change nothing: whatever the song's and the engine's channels, the
// engine mixes exactly what it mixes of the same song loaded with the
// spatializer on.
TEST(SpatializerPass, SongsAreMixedAsTheSpatializerWouldMixThem) {
  struct Case {
    ma_uint32 song_channels;
    ma_uint32 engine_channels;
    bool skipped;
  };
  const Case cases[] = {{2, 2, true},  {1, 2, true},  {1, 1, true}, {6, 6, true},
                        {2, 6, false}, {6, 2, false}, {2, 1, false}};
  constexpr ma_uint64 kFrames = 9000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.song_channels << " into " << c.engine_channels);
    TempFolder folder;
    const auto file = folder.path / "song.wav";
    write_song(file, c.song_channels, kFrames);

    PlayerState state;
    ASSERT_EQ(init_player_engine(state.engine, c.engine_channels, kTestRate), MA_SUCCESS);
    EXPECT_FALSE(load_song_library(state, folder.slash_path()));
    ma_sound* loaded = playable_sound(state, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(ma_sound_is_spatialization_enabled(loaded) == MA_FALSE, c.skipped);
    const std::vector<float> played = mix_of(state.engine, *loaded, kFrames);

    ma_engine reference_engine;
    ASSERT_EQ(init_player_engine(reference_engine, c.engine_channels, kTestRate), MA_SUCCESS);
    ma_sound reference;
    ASSERT_EQ(ma_sound_init_from_file(&reference_engine, file.string().c_str(), 0, nullptr, nullptr,
                                      &reference),
              MA_SUCCESS);
    const std::vector<float> expected = mix_of(reference_engine, reference, kFrames);
    ma_sound_uninit(&reference);
    uninit_player_engine(reference_engine);

    int differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      differing += played[i] == expected[i] ? 0 : 1;
    }
    EXPECT_EQ(differing, 0) << "of " << expected.size() << " samples";
    release_song_library(state);
    uninit_player_engine(state.engine);
  }
}
