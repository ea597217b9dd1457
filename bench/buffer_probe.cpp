// What the audio device does while one song plays, for finding out why the
// sound breaks up: miniaudio's own log (the buffer it asks the backend for
// and the one it gets) on standard error, and one line per mix on standard
// output: the moment it began (ms, monotonic), how long it took (us) and how
// many frames it mixed.
//
// Usage: buffer_probe SONG SECONDS [PERIOD_MS]
// PERIOD_MS is the device's period; without it the player's own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <miniaudio.h>

#include "output/output_state.hpp"
#include "output/sound_output.hpp"
#include "playback/playback.hpp"

namespace {

struct Mix {
  double begun_ms;
  double took_us;
  ma_uint64 frames;
};

struct Probe {
  ma_engine* engine = nullptr;
  std::vector<Mix> mixes;
};

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log_line(void* /*user*/, ma_uint32 level, const char* message) {
  std::fprintf(stderr, "%.3f %s: %s", now_ms(), ma_log_level_to_string(level), message);
}

// Each request of the device, timed around the engine's mix, as the
// player's own device answers it.
void data_callback(ma_device* device, void* output, const void* /*input*/, ma_uint32 frames) {
  auto& probe = *static_cast<Probe*>(device->pUserData);
  const double begun_ms = now_ms();
  ma_engine_read_pcm_frames(probe.engine, output, frames, nullptr);
  if (probe.mixes.size() < probe.mixes.capacity()) {
    probe.mixes.push_back({begun_ms, (now_ms() - begun_ms) * 1000, frames});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: buffer_probe SONG SECONDS [PERIOD_MS]\n");
    return 2;
  }
  ma_log log;
  ma_log_init(nullptr, &log);
  ma_log_register_callback(&log, ma_log_callback_init(log_line, nullptr));
  ma_context_config context_config = ma_context_config_init();
  context_config.pLog = &log;
  ma_context context;
  if (ma_context_init(nullptr, 0, &context_config, &context) != MA_SUCCESS) {
    return 1;
  }

  Probe probe;
  probe.mixes.reserve(200000);
  SoundOutput output;
  ma_device_config device_config = make_output_device_config(output);
  if (argc > 3) {
    device_config.periodSizeInMilliseconds = static_cast<ma_uint32>(std::atoi(argv[3]));
  }
  device_config.dataCallback = data_callback;
  device_config.pUserData = &probe;
  ma_device device;
  if (ma_device_init(&context, &device_config, &device) != MA_SUCCESS) {
    return 1;
  }
  ma_engine engine;
  if (init_player_engine(engine, device.playback.channels, device.sampleRate) != MA_SUCCESS) {
    return 1;
  }
  probe.engine = &engine;
  std::fprintf(stderr, "%.3f probe: backend %s, period %u frames at %u Hz, %u periods\n", now_ms(),
               ma_get_backend_name(context.backend), device.playback.internalPeriodSizeInFrames,
               device.playback.internalSampleRate, device.playback.internalPeriods);
  ma_device_start(&device);
  ma_sound sound;
  if (ma_sound_init_from_file(&engine, argv[1], 0, nullptr, nullptr, &sound) != MA_SUCCESS) {
    return 1;
  }
  ma_engine_set_volume(&engine, 0.5F);
  std::fprintf(stderr, "%.3f probe: start\n", now_ms());
  ma_sound_start(&sound);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  ma_sound_stop(&sound);
  std::fprintf(stderr, "%.3f probe: stop\n", now_ms());
  ma_sound_uninit(&sound);
  ma_device_stop(&device);
  ma_device_uninit(&device);
  uninit_player_engine(engine);
  ma_context_uninit(&context);
  for (const Mix& mix : probe.mixes) {
    std::printf("%.3f %.1f %llu\n", mix.begun_ms, mix.took_us,
                static_cast<unsigned long long>(mix.frames));
  }
  return 0;
}
