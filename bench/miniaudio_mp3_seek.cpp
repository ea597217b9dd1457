// Where miniaudio's own MP3 decoder lands when it seeks: miniaudio_mp3_seek
// SONG.mp3 decodes the song straight through, then, with no seek table and
// with one of 100 points, seeks to frames ahead of and behind where it is
// and prints how many frames from the asked one the music it reads starts
// (0 when exact; "-" when not within 3000 frames).

#include <algorithm>
#include <cstdio>
#include <vector>

#include <miniaudio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: miniaudio_mp3_seek SONG.mp3\n");
    return 2;
  }
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
  ma_decoder decoder;
  if (ma_decoder_init_file(argv[1], &config, &decoder) != MA_SUCCESS) {
    return 1;
  }
  const ma_uint32 channels = decoder.outputChannels;
  std::vector<float> whole;
  std::vector<float> block(4096 * channels);
  ma_uint64 read = 0;
  while (ma_decoder_read_pcm_frames(&decoder, block.data(), 4096, &read) == MA_SUCCESS &&
         read > 0) {
    whole.insert(whole.end(), block.begin(), block.begin() + static_cast<long>(read * channels));
  }
  ma_decoder_uninit(&decoder);
  const ma_uint64 length = whole.size() / channels;
  constexpr ma_uint64 kRead = 700;
  for (const ma_uint32 points : {0U, 100U}) {
    config.encodingFormat = ma_encoding_format_mp3;
    config.seekPointCount = points;
    ma_decoder_init_file(argv[1], &config, &decoder);
    std::printf("%u seek points:", points);
    for (const ma_uint64 frame :
         {length / 2, length * 3 / 4, ma_uint64{4609}, length - kRead, ma_uint64{1152}}) {
      ma_decoder_seek_to_pcm_frame(&decoder, frame);
      std::vector<float> got(kRead * channels);
      ma_decoder_read_pcm_frames(&decoder, got.data(), kRead, nullptr);
      long found = 0;
      bool exact = false;
      for (long offset = -3000; offset <= 3000 && !exact; ++offset) {
        const auto at = static_cast<long>(frame) + offset;
        if (at < 0 || static_cast<ma_uint64>(at) + kRead > length) {
          continue;
        }
        exact = std::equal(got.begin(), got.end(), whole.begin() + at * channels);
        found = offset;
      }
      if (exact) {
        std::printf(" %llu: %ld", static_cast<unsigned long long>(frame), found);
      } else {
        std::printf(" %llu: -", static_cast<unsigned long long>(frame));
      }
    }
    std::printf("\n");
    ma_decoder_uninit(&decoder);
  }
  return 0;
}
