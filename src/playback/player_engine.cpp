/*
 * Builds a device-less engine on a heap-allocated resource manager, and takes both down again. The
 * manager comes first because the engine's configuration points to it. The engine does not own a
 * manager handed to it, so failed set-up and teardown both release it here.
 */
#include "playback/player_engine.hpp"

#include <new>

ma_result init_player_engine(ma_engine& engine, ma_uint32 channels, ma_uint32 sample_rate) {
  // The engine's own resource manager, but for the MP3 decoder that goes
  // back cheaply: set up here because the engine's configuration cannot name
  // decoders.
  ma_resource_manager_config songs_config = ma_resource_manager_config_init();
  songs_config.decodedFormat = ma_format_f32;
  // Zero keeps each song's own channel count; only format and rate are converted.
  songs_config.decodedChannels = 0;
  songs_config.decodedSampleRate = sample_rate;
  songs_config.resampling = make_song_resampling_config();
  ma_decoding_backend_vtable* decoders[] = {rewindable_mp3_decoder()};
  songs_config.ppCustomDecodingBackendVTables = decoders;
  songs_config.customDecodingBackendCount = 1;

  auto* songs = new (std::nothrow) ma_resource_manager;
  if (songs == nullptr) {
    return MA_OUT_OF_MEMORY;
  }
  if (const ma_result result = ma_resource_manager_init(&songs_config, songs);
      result != MA_SUCCESS) {
    delete songs;
    return result;
  }

  ma_engine_config config = ma_engine_config_init();
  config.pResourceManager = songs;
  config.noDevice = MA_TRUE;
  config.channels = channels;
  config.sampleRate = sample_rate;
  config.pitchResampling = make_pitch_resampling_config();
  const ma_result result = ma_engine_init(&config, &engine);
  if (result != MA_SUCCESS) {
    ma_resource_manager_uninit(songs);
    delete songs;
  }
  return result;
}

void uninit_player_engine(ma_engine& engine) {
  // Taken before the engine's uninit, as the pointer is kept nowhere else; the manager goes last
  // because the engine may use it until then.
  ma_resource_manager* songs = ma_engine_get_resource_manager(&engine);
  ma_engine_uninit(&engine);
  ma_resource_manager_uninit(songs);
  delete songs;
}
