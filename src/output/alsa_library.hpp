#pragma once

#include <alsa/asoundlib.h>

// The functions of libasound that the ALSA output calls.
// clang-format off
#define SONGDECK_ALSA_FUNCTIONS(X) \
  X(snd_strerror) \
  X(snd_pcm_open) \
  X(snd_pcm_close) \
  X(snd_pcm_hw_params_malloc) \
  X(snd_pcm_hw_params_free) \
  X(snd_pcm_hw_params_any) \
  X(snd_pcm_hw_params_set_access) \
  X(snd_pcm_hw_params_test_format) \
  X(snd_pcm_hw_params_set_format) \
  X(snd_pcm_hw_params_set_channels_near) \
  X(snd_pcm_hw_params_set_rate_resample) \
  X(snd_pcm_hw_params_set_rate_near) \
  X(snd_pcm_hw_params_set_buffer_time_near) \
  X(snd_pcm_hw_params_set_period_time_near) \
  X(snd_pcm_hw_params) \
  X(snd_pcm_hw_params_get_buffer_size) \
  X(snd_pcm_hw_params_get_period_size) \
  X(snd_pcm_sw_params_malloc) \
  X(snd_pcm_sw_params_free) \
  X(snd_pcm_sw_params_current) \
  X(snd_pcm_sw_params_get_boundary) \
  X(snd_pcm_sw_params_set_start_threshold) \
  X(snd_pcm_sw_params_set_avail_min) \
  X(snd_pcm_sw_params) \
  X(snd_pcm_writei) \
  X(snd_pcm_avail) \
  X(snd_pcm_rewindable) \
  X(snd_pcm_rewind) \
  X(snd_pcm_drop) \
  X(snd_pcm_delay) \
  X(snd_pcm_prepare) \
  X(snd_pcm_start) \
  X(snd_pcm_state) \
  X(snd_pcm_recover) \
  X(snd_lib_error_set_handler)
// clang-format on

struct AlsaLibrary {
#define SONGDECK_DECLARE(name) decltype(&::name) name = nullptr;
  SONGDECK_ALSA_FUNCTIONS(SONGDECK_DECLARE)
#undef SONGDECK_DECLARE
};

// libasound, opened when songdeck starts, so that the packages need only
// recommend it, with its messages kept off standard error; null where it
// or one of its functions is missing.
const AlsaLibrary* alsa_library();
