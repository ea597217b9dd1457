/*
 * Fills in settings for an engine without a device, so both channel count and rate must be
 * nonzero.
 */
#include "playback/playback.hpp"

ma_engine_config make_engine_config(ma_uint32 channels, ma_uint32 sample_rate) {
  ma_engine_config config = ma_engine_config_init();
  config.noDevice = MA_TRUE;
  config.channels = channels;
  config.sampleRate = sample_rate;
  config.resourceManagerResampling = make_song_resampling_config();
  return config;
}
