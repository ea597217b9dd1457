#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "playback/player_engine.hpp"

namespace {

// Every sound passes through a pitch stage on its way into the engine, which
// miniaudio runs even at a pitch of 1, where its linear resampler only
// delays the sound by a frame. songdeck never pitches a sound, and its songs
// reach the engine at the engine's rate, so the stage copies its input while
// the ratio is 1: mixing 10 s of a song took 68.6 million instructions, 60.2
// million of them in the resampler, and about 9 million after it
// (bench/bench-mix-instructions.sh); and the frame the resampler held back
// was a song's last, never heard. Should a ratio other than 1 ever be set,
// the stage resamples as miniaudio's own from then until it is reset,
// taking up from the last frame it passed, so that the change is one
// repeated frame rather than a jump.
struct PitchStage {
  ma_linear_resampler linear;
  ma_uint32 channels;
  ma_uint32 rate_in;  // the ratio last set, as miniaudio gives it
  ma_uint32 rate_out;
  bool resampling;    // a ratio other than 1 was set since the last reset
  bool passed_any;    // last_frame holds the frame passed last
  float* last_frame;  // `channels` samples, in the stage's heap
};

// The stage's heap: the stage, its last frame, then the linear resampler's.
constexpr size_t kAlignment = alignof(std::max_align_t);

size_t aligned(size_t size) {
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

size_t own_size(ma_uint32 channels) {
  return aligned(sizeof(PitchStage)) + aligned(channels * sizeof(float));
}

ma_linear_resampler_config linear_config(const ma_resampler_config& config) {
  ma_linear_resampler_config linear = ma_linear_resampler_config_init(
      config.format, config.channels, config.sampleRateIn, config.sampleRateOut);
  linear.lpfOrder = config.linear.lpfOrder;
  return linear;
}

PitchStage& stage_of(ma_resampling_backend* backend) {
  return *static_cast<PitchStage*>(backend);
}

const PitchStage& stage_of(const ma_resampling_backend* backend) {
  return *static_cast<const PitchStage*>(backend);
}

ma_result get_heap_size(void*, const ma_resampler_config* config, size_t* heap_size) {
  const ma_linear_resampler_config linear = linear_config(*config);
  size_t linear_size = 0;
  if (const ma_result result = ma_linear_resampler_get_heap_size(&linear, &linear_size);
      result != MA_SUCCESS) {
    return result;
  }
  // miniaudio places the heap at no particular alignment.
  *heap_size = own_size(config->channels) + linear_size + kAlignment;
  return MA_SUCCESS;
}

ma_result init_stage(void*,
                     const ma_resampler_config* config,
                     void* heap,
                     ma_resampling_backend** backend) {
  // The engine's pitch stage works in 32-bit float samples.
  if (config->format != ma_format_f32 || config->channels == 0) {
    return MA_INVALID_ARGS;
  }
  size_t space = own_size(config->channels) + kAlignment;
  void* start = heap;
  std::align(kAlignment, own_size(config->channels), start, space);
  auto* bytes = static_cast<unsigned char*>(start);
  auto* last_frame = reinterpret_cast<float*>(bytes + aligned(sizeof(PitchStage)));
  std::fill_n(last_frame, config->channels, 0.0F);
  auto* stage = new (bytes) PitchStage{{},    config->channels, config->sampleRateIn,
                                       config->sampleRateOut, false, false, last_frame};
  const ma_linear_resampler_config linear = linear_config(*config);
  if (const ma_result result = ma_linear_resampler_init_preallocated(
          &linear, bytes + own_size(config->channels), &stage->linear);
      result != MA_SUCCESS) {
    return result;
  }
  // A sound at another rate than the engine's is resampled from the start.
  stage->resampling = stage->rate_in != stage->rate_out;
  *backend = stage;
  return MA_SUCCESS;
}

void uninit_stage(void*, ma_resampling_backend* backend, const ma_allocation_callbacks* callbacks) {
  ma_linear_resampler_uninit(&stage_of(backend).linear, callbacks);
}

// Hands the linear resampler the frame passed last, so that it interpolates
// on from there.
void start_resampling(PitchStage& stage) {
  stage.resampling = true;
  if (stage.passed_any) {
    ma_uint64 in = 1;
    ma_uint64 out = 1;
    float dropped[MA_MAX_CHANNELS];
    ma_linear_resampler_process_pcm_frames(&stage.linear, stage.last_frame, &in, dropped, &out);
  }
}

ma_result process(void*,
                  ma_resampling_backend* backend,
                  const void* frames_in,
                  ma_uint64* frame_count_in,
                  void* frames_out,
                  ma_uint64* frame_count_out) {
  PitchStage& stage = stage_of(backend);
  if (stage.resampling) {
    return ma_linear_resampler_process_pcm_frames(&stage.linear, frames_in, frame_count_in,
                                                  frames_out, frame_count_out);
  }
  if (frame_count_in == nullptr && frame_count_out == nullptr) {
    return MA_INVALID_ARGS;
  }
  // A seek, without output, is by the count of output frames where one is
  // given, as miniaudio's resamplers take it.
  ma_uint64 frames = 0;
  if (frame_count_in != nullptr && frame_count_out != nullptr) {
    frames = std::min(*frame_count_in, *frame_count_out);
  } else {
    frames = frame_count_out != nullptr ? *frame_count_out : *frame_count_in;
  }
  const size_t samples = frames * stage.channels;
  if (frames_out != nullptr) {
    auto* out = static_cast<float*>(frames_out);
    if (frames_in != nullptr) {
      std::memmove(out, frames_in, samples * sizeof(float));
    } else {
      std::fill_n(out, samples, 0.0F);
    }
  }
  if (frames > 0) {
    if (frames_in != nullptr) {
      const auto* last = static_cast<const float*>(frames_in) + samples - stage.channels;
      std::copy_n(last, stage.channels, stage.last_frame);
    } else {
      std::fill_n(stage.last_frame, stage.channels, 0.0F);
    }
    stage.passed_any = true;
  }
  if (frame_count_in != nullptr) {
    *frame_count_in = frames;
  }
  if (frame_count_out != nullptr) {
    *frame_count_out = frames;
  }
  return MA_SUCCESS;
}

ma_result set_rate(void*,
                   ma_resampling_backend* backend,
                   ma_uint32 sample_rate_in,
                   ma_uint32 sample_rate_out) {
  PitchStage& stage = stage_of(backend);
  if (const ma_result result =
          ma_linear_resampler_set_rate(&stage.linear, sample_rate_in, sample_rate_out);
      result != MA_SUCCESS) {
    return result;
  }
  stage.rate_in = sample_rate_in;
  stage.rate_out = sample_rate_out;
  if (!stage.resampling && sample_rate_in != sample_rate_out) {
    start_resampling(stage);
  }
  return MA_SUCCESS;
}

ma_uint64 input_latency(void*, const ma_resampling_backend* backend) {
  const PitchStage& stage = stage_of(backend);
  return stage.resampling ? ma_linear_resampler_get_input_latency(&stage.linear) : 0;
}

ma_uint64 output_latency(void*, const ma_resampling_backend* backend) {
  const PitchStage& stage = stage_of(backend);
  return stage.resampling ? ma_linear_resampler_get_output_latency(&stage.linear) : 0;
}

ma_result required_input(void*,
                         const ma_resampling_backend* backend,
                         ma_uint64 output_frames,
                         ma_uint64* input_frames) {
  const PitchStage& stage = stage_of(backend);
  if (stage.resampling) {
    return ma_linear_resampler_get_required_input_frame_count(&stage.linear, output_frames,
                                                              input_frames);
  }
  *input_frames = output_frames;
  return MA_SUCCESS;
}

ma_result expected_output(void*,
                          const ma_resampling_backend* backend,
                          ma_uint64 input_frames,
                          ma_uint64* output_frames) {
  const PitchStage& stage = stage_of(backend);
  if (stage.resampling) {
    return ma_linear_resampler_get_expected_output_frame_count(&stage.linear, input_frames,
                                                               output_frames);
  }
  *output_frames = input_frames;
  return MA_SUCCESS;
}

ma_result reset(void*, ma_resampling_backend* backend) {
  PitchStage& stage = stage_of(backend);
  stage.passed_any = false;
  stage.resampling = stage.rate_in != stage.rate_out;
  return ma_linear_resampler_reset(&stage.linear);
}

ma_resampling_backend_vtable kPitchStage = {
    get_heap_size, init_stage,     uninit_stage,    process,         set_rate,
    input_latency, output_latency, required_input, expected_output, reset,
};

}  // namespace

ma_resampler_config make_pitch_resampling_config() {
  ma_resampler_config config =
      ma_resampler_config_init(ma_format_f32, 0, 0, 0, ma_resample_algorithm_custom);
  config.pBackendVTable = &kPitchStage;
  // As miniaudio's engine has it: no low-pass filter in the pitch stage.
  config.linear.lpfOrder = 0;
  return config;
}
