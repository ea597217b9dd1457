#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/miniaudio_private.hpp"
#include "playback/playback.hpp"
#include "test_support.hpp"

namespace {

struct Decoded {
  std::vector<float> samples;
  ma_uint32 channels = 0;
  ma_uint32 rate = 0;
};

// Every frame of a song, decoded straight through by a decoder of
// miniaudio's own, with no seek table, in the song's own channels and rate.
Decoded decode_whole(const std::string& path) {
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
  ma_decoder decoder;
  Decoded decoded;
  if (ma_decoder_init_file(path.c_str(), &config, &decoder) != MA_SUCCESS) {
    return decoded;
  }
  decoded.channels = decoder.outputChannels;
  decoded.rate = decoder.outputSampleRate;
  std::vector<float> block(4096 * decoded.channels);
  ma_uint64 read = 0;
  while (ma_decoder_read_pcm_frames(&decoder, block.data(), 4096, &read) == MA_SUCCESS &&
         read > 0) {
    decoded.samples.insert(decoded.samples.end(), block.begin(),
                           block.begin() + static_cast<std::ptrdiff_t>(read * decoded.channels));
  }
  ma_decoder_uninit(&decoder);
  return decoded;
}

}  // namespace

TEST(RewindableMp3, OnlyMp3SongsTakeIt) {
  const struct {
    std::string song;
    bool rewindable;
  } cases[] = {
      {"Night Walk.mp3", true},
      {"Morning Arpeggio.wav", false},
      {"Evening Bells.flac", false},
  };
  ma_engine engine;
  init_silent_engine(engine);
  for (const auto& c : cases) {
    ma_sound sound;
    ASSERT_EQ(ma_sound_init_from_file(&engine, demo_song(c.song).string().c_str(), 0, nullptr,
                                      nullptr, &sound),
              MA_SUCCESS)
        << c.song;
    EXPECT_EQ(sound_decoder(&sound) == rewindable_mp3_decoder(), c.rewindable) << c.song;
    ma_sound_uninit(&sound);
  }
  uninit_player_engine(engine);
}

// A seek lands on exactly the frame that decoding from the start reaches,
// within the window of what was decoded last, beyond it and ahead of it:
// the take-back after a key relies on it. The demo song has an encoder
// delay, which miniaudio's own seeks forward and its seek table miss.
TEST(RewindableMp3, SeeksLandOnTheFramesDecodedStraightThrough) {
  const std::string path = demo_song("Night Walk.mp3").string();
  const Decoded whole = decode_whole(path);
  ASSERT_GT(whole.channels, 0U);
  const ma_uint64 length = whole.samples.size() / whole.channels;
  // Longer than the window of three seconds, so that seeks reach past it.
  ASSERT_GT(length, 5 * whole.rate);

  // At the song's own rate, so that nothing converts it.
  ma_engine engine;
  init_silent_engine(engine, whole.rate);
  ma_sound sound;
  ASSERT_EQ(ma_sound_init_from_file(&engine, path.c_str(), 0, nullptr, nullptr, &sound),
            MA_SUCCESS);
  ma_data_source* source = ma_sound_get_data_source(&sound);
  constexpr ma_uint64 kRead = 700;
  const ma_uint64 second = whole.rate;
  const struct {
    const char* how;
    ma_uint64 frame;
  } seeks[] = {
      {"ahead, to the last frames", length - kRead},
      {"back before the window", 1},
      {"ahead again", length / 2},
      {"back into the window", length / 2 - 2 * second},
      {"back to an MP3 frame's edge, in the window", 1152 * (length / 2 / 1152 - 1)},
      {"to the start", 0},
      {"ahead from the start", length * 3 / 4},
      {"back just inside the window", length * 3 / 4 + kRead - 3 * second},
      {"back just before it", length * 3 / 4 + kRead - 3 * second - 1},
  };
  for (const auto& seek : seeks) {
    const ma_uint64 frame = seek.frame;
    ASSERT_EQ(ma_data_source_seek_to_pcm_frame(source, frame), MA_SUCCESS) << seek.how;
    std::vector<float> got(kRead * whole.channels);
    ma_uint64 read = 0;
    ma_data_source_read_pcm_frames(source, got.data(), kRead, &read);
    ASSERT_EQ(read, kRead) << seek.how;
    const auto at = whole.samples.begin() + static_cast<std::ptrdiff_t>(frame * whole.channels);
    const std::vector<float> expected(at, at + static_cast<std::ptrdiff_t>(got.size()));
    EXPECT_EQ(got, expected) << seek.how << ": frame " << frame;
  }
  ma_sound_uninit(&sound);
  uninit_player_engine(engine);
}
