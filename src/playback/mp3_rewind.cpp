#include "playback/player_engine.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

// MP3 songs are decoded by miniaudio's own MP3 decoder, behind a window that
// keeps the last seconds decoded. Taking back the queue after a key seeks a
// song back by at most the queue; miniaudio's MP3 decoder, asked to go
// back, decodes the song again from its start, so the same key would cost
// more the further the song had played (about 40 ms of CPU at 40 s into a
// song, seconds on a slow board). From the window it costs a copy.
//
// miniaudio's seek table does not serve: in miniaudio 0.11.25 it lands
// 1105 frames early in an MP3 with an encoder delay (every file that LAME
// writes), and so does its seek forward from anywhere but the start. Here a
// seek forward decodes on, and a seek back beyond the window starts over,
// which is exact.

namespace {

// How far back the window reaches: beyond the deepest take-back (twice the
// one-second queue, and a tenth of a second for a converted song's filter).
constexpr ma_uint32 kWindowSeconds = 3;

struct RewindableMp3 {
  ma_data_source_base base;  // first: miniaudio reads the data source here
  ma_decoder decoder;
  ma_uint32 channels = 0;
  // The window: frame n of the song at n % window_frames, from `oldest`
  // to `decoded` (where the decoder is). Made at the first read.
  std::vector<float> window;
  ma_uint64 window_frames = 0;
  ma_uint64 oldest = 0;
  ma_uint64 decoded = 0;
  ma_uint64 cursor = 0;
  // The decoder may walk the whole song to count its frames, and a
  // take-back asks for every song's length: counted once.
  std::optional<ma_uint64> length;
};

RewindableMp3& mp3_of(ma_data_source* source) {
  return *static_cast<RewindableMp3*>(source);
}

void copy_frames(const RewindableMp3& mp3, const float* from, float* to, ma_uint64 frames) {
  std::copy_n(from, frames * mp3.channels, to);
}

// Frames from the window, from the cursor on, into `out`.
ma_uint64 read_window(RewindableMp3& mp3, float* out, ma_uint64 frames) {
  ma_uint64 done = 0;
  while (done < frames && mp3.cursor < mp3.decoded) {
    const ma_uint64 at = mp3.cursor % mp3.window_frames;
    const ma_uint64 run =
        std::min({frames - done, mp3.decoded - mp3.cursor, mp3.window_frames - at});
    copy_frames(mp3, &mp3.window[at * mp3.channels], out + done * mp3.channels, run);
    done += run;
    mp3.cursor += run;
  }
  return done;
}

// Decodes on into `out`, keeping a copy in the window.
ma_result read_decoder(RewindableMp3& mp3, float* out, ma_uint64 frames, ma_uint64& done) {
  const ma_result result = ma_decoder_read_pcm_frames(&mp3.decoder, out, frames, &done);
  for (ma_uint64 kept = 0; kept < done;) {
    const ma_uint64 at = (mp3.decoded + kept) % mp3.window_frames;
    const ma_uint64 run = std::min(done - kept, mp3.window_frames - at);
    copy_frames(mp3, out + kept * mp3.channels, &mp3.window[at * mp3.channels], run);
    kept += run;
  }
  mp3.decoded += done;
  mp3.cursor = mp3.decoded;
  mp3.oldest =
      std::max(mp3.oldest, mp3.decoded > mp3.window_frames ? mp3.decoded - mp3.window_frames : 0);
  return result;
}

ma_result on_read(ma_data_source* source, void* out, ma_uint64 frames, ma_uint64* read) {
  RewindableMp3& mp3 = mp3_of(source);
  if (mp3.window.empty()) {
    try {
      mp3.window.resize(mp3.window_frames * mp3.channels);
    } catch (const std::bad_alloc&) {
      return MA_OUT_OF_MEMORY;
    }
  }
  auto* samples = static_cast<float*>(out);
  ma_uint64 done = read_window(mp3, samples, frames);
  ma_result result = MA_SUCCESS;
  if (done < frames) {
    ma_uint64 decoded = 0;
    result = read_decoder(mp3, samples + done * mp3.channels, frames - done, decoded);
    done += decoded;
  }
  if (read != nullptr) {
    *read = done;
  }
  if (done == 0 && frames > 0) {
    return result == MA_SUCCESS ? MA_AT_END : result;
  }
  return MA_SUCCESS;
}

ma_result on_seek(ma_data_source* source, ma_uint64 frame) {
  RewindableMp3& mp3 = mp3_of(source);
  if (frame >= mp3.oldest && frame <= mp3.decoded) {
    mp3.cursor = frame;
    return MA_SUCCESS;
  }
  if (frame > mp3.decoded) {
    // Decoded on, through the window, as playing would.
    mp3.cursor = mp3.decoded;
    std::vector<float> scratch(4096 * mp3.channels);
    while (mp3.cursor < frame) {
      ma_uint64 read = 0;
      if (on_read(source, scratch.data(), std::min<ma_uint64>(frame - mp3.cursor, 4096), &read) !=
              MA_SUCCESS ||
          read == 0) {
        return MA_BAD_SEEK;
      }
    }
    return MA_SUCCESS;
  }
  // Before the window: the decoder starts over.
  if (const ma_result result = ma_decoder_seek_to_pcm_frame(&mp3.decoder, frame);
      result != MA_SUCCESS) {
    return result;
  }
  mp3.oldest = mp3.decoded = mp3.cursor = frame;
  return MA_SUCCESS;
}

ma_result on_get_data_format(ma_data_source* source,
                             ma_format* format,
                             ma_uint32* channels,
                             ma_uint32* sample_rate,
                             ma_channel* map,
                             std::size_t map_capacity) {
  return ma_data_source_get_data_format(&mp3_of(source).decoder, format, channels, sample_rate, map,
                                        map_capacity);
}

ma_result on_get_cursor(ma_data_source* source, ma_uint64* cursor) {
  *cursor = mp3_of(source).cursor;
  return MA_SUCCESS;
}

ma_result on_get_length(ma_data_source* source, ma_uint64* length) {
  RewindableMp3& mp3 = mp3_of(source);
  if (!mp3.length) {
    ma_uint64 counted = 0;
    if (const ma_result result = ma_decoder_get_length_in_pcm_frames(&mp3.decoder, &counted);
        result != MA_SUCCESS) {
      return result;
    }
    mp3.length = counted;
  }
  *length = *mp3.length;
  return MA_SUCCESS;
}

const ma_data_source_vtable kRewindableMp3{
    on_read, on_seek, on_get_data_format, on_get_cursor, on_get_length, nullptr, 0};

// A decoder of miniaudio's own for `format` alone, from memory.
ma_result open_as(ma_encoding_format format,
                  const void* data,
                  std::size_t size,
                  ma_decoder& decoder) {
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
  config.encodingFormat = format;
  return ma_decoder_init_memory(data, size, &config, &decoder);
}

// The data is WAV or FLAC (also in Ogg), which miniaudio tries before MP3:
// those are left to it, so that a file is read as the same format as ever.
bool earlier_format(const void* data, std::size_t size) {
  for (const ma_encoding_format format : {ma_encoding_format_wav, ma_encoding_format_flac}) {
    ma_decoder decoder;
    if (open_as(format, data, size, decoder) == MA_SUCCESS) {
      ma_decoder_uninit(&decoder);
      return true;
    }
  }
  return false;
}

ma_result init_memory(void* /*user*/,
                      const void* data,
                      std::size_t size,
                      const ma_decoding_backend_config* /*config*/,
                      const ma_allocation_callbacks* /*allocation*/,
                      ma_data_source** source) {
  if (earlier_format(data, size)) {
    return MA_INVALID_FILE;
  }
  auto* mp3 = new (std::nothrow) RewindableMp3;
  if (mp3 == nullptr) {
    return MA_OUT_OF_MEMORY;
  }
  ma_data_source_config base = ma_data_source_config_init();
  base.vtable = &kRewindableMp3;
  ma_result result = ma_data_source_init(&base, &mp3->base);
  if (result == MA_SUCCESS) {
    result = open_as(ma_encoding_format_mp3, data, size, mp3->decoder);
    if (result != MA_SUCCESS) {
      ma_data_source_uninit(&mp3->base);
    }
  }
  if (result != MA_SUCCESS) {
    delete mp3;
    return result;
  }
  mp3->channels = mp3->decoder.outputChannels;
  mp3->window_frames = static_cast<ma_uint64>(mp3->decoder.outputSampleRate) * kWindowSeconds;
  *source = &mp3->base;
  return MA_SUCCESS;
}

void uninit(void* /*user*/, ma_data_source* source, const ma_allocation_callbacks* /*allocation*/) {
  RewindableMp3& mp3 = mp3_of(source);
  ma_decoder_uninit(&mp3.decoder);
  ma_data_source_uninit(&mp3.base);
  delete &mp3;
}

// Songs are read whole into memory before they are decoded, so opening
// from memory is the one way in; miniaudio opens the rest itself.
ma_decoding_backend_vtable decoder{nullptr, nullptr, nullptr, init_memory, uninit};

}  // namespace

ma_decoding_backend_vtable* rewindable_mp3_decoder() {
  return &decoder;
}
