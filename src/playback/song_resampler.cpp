#include "playback/player_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include <soxr.h>

namespace {

// A song whose rate differs from the device's is converted by the decoder
// that reads it, with this backend in place of miniaudio's linear
// interpolation, which folds treble back into the audible band. libsoxr's
// very high quality is flat to 20 kHz at CD rate and keeps what it folds far
// below what a 24-bit song holds; it corrects its own filter's delay, so the
// music is not moved in time. Only the resource manager's decoders use it:
// they keep a song's channels and convert its format and rate alone, and
// read it in blocks as ma_decoder_read_pcm_frames does, which the end of a
// song is told by.
struct SoxrConversion {
  soxr_t soxr;
  ma_uint32 channels;
  double input_per_output;
  // Set when the decoder asks how much to read for its next block, and
  // cleared by the block that follows: a block of nothing then means the
  // song has ended, where it is only a call for what soxr still holds
  // otherwise.
  bool block_expected;
  // soxr has been told that the song ended and is giving out its last
  // samples; it takes no more input until cleared.
  bool ended;
};

SoxrConversion& conversion_of(ma_resampling_backend* backend) {
  return *static_cast<SoxrConversion*>(backend);
}

ma_result get_heap_size(void*, const ma_resampler_config*, size_t* heap_size) {
  *heap_size = sizeof(SoxrConversion);
  return MA_SUCCESS;
}

ma_result init_conversion(void*,
                          const ma_resampler_config* config,
                          void* heap,
                          ma_resampling_backend** backend) {
  // miniaudio hands a custom backend 32-bit float samples.
  if (config->format != ma_format_f32 || config->channels == 0 || config->sampleRateIn == 0 ||
      config->sampleRateOut == 0) {
    return MA_INVALID_ARGS;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // The conversion runs on the audio thread, and on it alone.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(config->sampleRateIn, config->sampleRateOut, config->channels, &error,
                            &io, &quality, &runtime);
  if (error != nullptr) {
    return MA_ERROR;
  }
  *backend = new (heap) SoxrConversion{
      soxr, config->channels,
      static_cast<double>(config->sampleRateIn) / static_cast<double>(config->sampleRateOut), false,
      false};
  return MA_SUCCESS;
}

void uninit_conversion(void*, ma_resampling_backend* backend, const ma_allocation_callbacks*) {
  soxr_delete(conversion_of(backend).soxr);
}

// soxr_process with an output that may be absent, for a skip: the samples
// then go to a scratch block and are dropped.
soxr_error_t convert(SoxrConversion& conversion,
                     const float* input,
                     size_t input_frames,
                     float* output,
                     size_t output_frames,
                     size_t& frames_out) {
  if (output != nullptr) {
    // Without a count of the input used, soxr takes all of it.
    return soxr_process(conversion.soxr, input, input_frames, nullptr, output, output_frames,
                        &frames_out);
  }
  std::array<float, 4096> scratch{};
  const size_t scratch_frames = scratch.size() / conversion.channels;
  frames_out = 0;
  soxr_error_t error = nullptr;
  do {
    size_t done = 0;
    const size_t wanted = std::min(scratch_frames, output_frames - frames_out);
    error =
        soxr_process(conversion.soxr, input, input_frames, nullptr, scratch.data(), wanted, &done);
    input_frames = 0;
    frames_out += done;
    if (done < wanted) {
      break;
    }
  } while (error == nullptr && frames_out < output_frames);
  return error;
}

ma_result process(void*,
                  ma_resampling_backend* backend,
                  const void* frames_in,
                  ma_uint64* frame_count_in,
                  void* frames_out,
                  ma_uint64* frame_count_out) {
  SoxrConversion& conversion = conversion_of(backend);
  const ma_uint64 input_frames = frame_count_in != nullptr ? *frame_count_in : 0;
  const ma_uint64 output_frames = frame_count_out != nullptr ? *frame_count_out : 0;
  if (input_frames > 0 && frames_in == nullptr) {
    return MA_INVALID_ARGS;
  }
  const bool song_ended = conversion.block_expected && input_frames == 0;
  conversion.block_expected = false;
  if (input_frames > 0 && conversion.ended) {
    soxr_clear(conversion.soxr);
    conversion.ended = false;
  }
  conversion.ended = conversion.ended || song_ended;

  // A null input tells soxr that the song has ended; an empty one only asks
  // for what it already holds.
  static const float kNoInput = 0.0F;
  const float* input = nullptr;
  if (!conversion.ended) {
    input = frames_in != nullptr ? static_cast<const float*>(frames_in) : &kNoInput;
  }
  size_t frames_done = 0;
  const soxr_error_t error = convert(conversion, input, input_frames,
                                     static_cast<float*>(frames_out), output_frames, frames_done);
  // The decoder drops input that a conversion leaves, so all of it is taken.
  if (frame_count_in != nullptr) {
    *frame_count_in = input_frames;
  }
  if (frame_count_out != nullptr) {
    *frame_count_out = frames_done;
  }
  return error == nullptr ? MA_SUCCESS : MA_ERROR;
}

ma_result get_required_input_frame_count(void*,
                                         const ma_resampling_backend* backend,
                                         ma_uint64 output_frames,
                                         ma_uint64* input_frames) {
  // miniaudio passes the backend as const here, but this call is how the
  // decoder announces its next block.
  auto& conversion = conversion_of(const_cast<ma_resampling_backend*>(backend));
  conversion.block_expected = true;
  // At least one frame for any output, so that a block of nothing can only
  // mean the end; soxr keeps whatever a block gives beyond what is asked.
  *input_frames = static_cast<ma_uint64>(
      std::ceil(static_cast<double>(output_frames) * conversion.input_per_output));
  return MA_SUCCESS;
}

ma_result reset(void*, ma_resampling_backend* backend) {
  SoxrConversion& conversion = conversion_of(backend);
  conversion.block_expected = false;
  conversion.ended = false;
  return soxr_clear(conversion.soxr) == nullptr ? MA_SUCCESS : MA_ERROR;
}

ma_resampling_backend_vtable kSoxrBackend = {
    get_heap_size,
    init_conversion,
    uninit_conversion,
    process,
    nullptr,  // the rate of a song's decoder never changes
    nullptr,
    nullptr,  // soxr corrects its own delay
    get_required_input_frame_count,
    nullptr,
    reset,
};

}  // namespace

ma_resampler_config make_song_resampling_config() {
  ma_resampler_config config =
      ma_resampler_config_init(ma_format_unknown, 0, 0, 0, ma_resample_algorithm_custom);
  config.pBackendVTable = &kSoxrBackend;
  return config;
}
