#include <array>

#include "output/output_state.hpp"
#include "output/sound_output.hpp"

ma_uint64 device_rest_frames(const SoundOutput& output) {
  return frames_in(output, kOutputPeriodMilliseconds * kDeviceRestPeriods);
}

namespace {

void read_engine_mix(ma_device* device, void* out, const void* /*input*/, ma_uint32 frames) {
  auto& output = *static_cast<SoundOutput*>(device->pUserData);
  output.callbacks.fetch_add(1, std::memory_order_relaxed);
  bool playing = false;
  {
    const std::lock_guard lock(output.mix_mutex);
    mix_frames(output.history, *output.engine, static_cast<float*>(out), frames);
    playing = any_sound_playing(output.history);
  }
  if (playing) {
    output.silent_frames.store(0, std::memory_order_relaxed);
    return;
  }
  const ma_uint64 limit = device_rest_frames(output);
  const ma_uint64 before = output.silent_frames.fetch_add(frames, std::memory_order_relaxed);
  if (before < limit && before + frames >= limit) {
    wake_output_keeper(output, false);
  }
}

// A device that stops by itself (a card unplugged, a server gone) says so.
void on_device_notification(const ma_device_notification* notification) {
  if (notification->type == ma_device_notification_type_stopped ||
      notification->type == ma_device_notification_type_rerouted) {
    wake_output_keeper(*static_cast<SoundOutput*>(notification->pDevice->pUserData), false);
  }
}

std::vector<BackendFailure> start_device(SoundOutput& output) {
  output.silent_frames = 0;
  output.device_resting = false;
  if (const ma_result result = ma_device_start(&output.device); result != MA_SUCCESS) {
    const BackendFailure failure{output.context.backend, result, false};
    close_sound_output(output);
    return {failure};
  }
  return {};
}

void wake_keeper_for_change(SoundOutput& output) {
  // The keeper starts a resting device again; a playing one hears the
  // change within its buffer, as miniaudio's devices always have.
  if (output.device_resting) {
    wake_output_keeper(output, false);
  }
}

void close_device(SoundOutput& output) {
  // miniaudio's uninit does not wake a device thread that waits on a sound
  // server which has gone away, and would wait for it for ever; stopping
  // the device first wakes it.
  ma_device_stop(&output.device);
  ma_device_uninit(&output.device);
  ma_context_uninit(&output.context);
}

// The device hears a new level within its own buffer.
constexpr OutputKind kDeviceOutput{start_device, wake_keeper_for_change, nullptr, close_device};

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
  config.notificationCallback = on_device_notification;
  config.pUserData = &output;
  return config;
}

std::vector<BackendFailure> open_device_output(SoundOutput& output) {
  std::array<ma_backend, ma_backend_null + 1> backends{};
  std::size_t backend_count = 0;
  ma_get_enabled_backends(backends.data(), backends.size(), &backend_count);
  const ma_device_config config = make_output_device_config(output);
  std::vector<BackendFailure> failures;
  // In miniaudio's own order of preference, as a device opened without a
  // context would be, but one backend at a time so that each one's failure
  // is known; without PulseAudio and ALSA, which songdeck's own outputs
  // serve, and without the null backend, which plays into the void.
  for (std::size_t i = 0; i < backend_count; ++i) {
    const ma_backend backend = backends[i];
    if (backend == ma_backend_null || backend == ma_backend_custom ||
        backend == ma_backend_pulseaudio || backend == ma_backend_alsa) {
      continue;
    }
    if (const ma_result result = ma_context_init(&backend, 1, nullptr, &output.context);
        result != MA_SUCCESS) {
      failures.push_back({backend, result, true});
      continue;
    }
    if (const ma_result result = ma_device_init(&output.context, &config, &output.device);
        result != MA_SUCCESS) {
      failures.push_back({backend, result, false});
      ma_context_uninit(&output.context);
      continue;
    }
    output.kind = &kDeviceOutput;
    output.channels = output.device.playback.channels;
    output.sample_rate = output.device.sampleRate;
    return {};
  }
  return failures;
}
