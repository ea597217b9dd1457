#include "playback/playback.hpp"

ma_engine_config make_engine_config(ma_uint32 channels, ma_uint32 sample_rate) {
  ma_engine_config config = ma_engine_config_init();
  config.noDevice = MA_TRUE;
  config.channels = channels;
  config.sampleRate = sample_rate;
  config.resourceManagerResampling = make_song_resampling_config();
  return config;
}

namespace {

void read_engine_mix(ma_device* device, void* output, const void* /*input*/, ma_uint32 frames) {
  auto& sound_output = *static_cast<SoundOutput*>(device->pUserData);
  sound_output.callbacks.fetch_add(1, std::memory_order_relaxed);
  ma_engine_read_pcm_frames(sound_output.engine, output, frames, nullptr);
}

}  // namespace

ma_device_config make_output_device_config(SoundOutput& output) {
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  // The engine mixes in 32-bit float; the device converts if it must.
  config.playback.format = ma_format_f32;
  config.playback.channels = output.channels;
  config.sampleRate = output.sample_rate;
  // miniaudio's default period is 10 ms (25 ms with PulseAudio), and the
  // sound server then holds less than 20 ms of the player's music: whenever
  // the player's audio thread, or the server, waits longer than that for a
  // CPU on a busy machine, the song breaks up. At 85 and 90 ms the music
  // still broke up now and then beside two busy loops per core on PipeWire,
  // at 100 ms it did not.
  config.periodSizeInMilliseconds = kOutputPeriodMilliseconds;
  // With a fixed-size callback miniaudio mixes whole periods ahead into a
  // buffer of its own, so a period of music that Stop or the volume can no
  // longer change would wait there in front of what the server holds.
  config.noFixedSizedCallback = MA_TRUE;
  config.dataCallback = read_engine_mix;
  config.pUserData = &output;
  return config;
}
