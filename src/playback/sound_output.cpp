#include <array>
#include <chrono>
#include <condition_variable>

#include "playback/playback.hpp"

using namespace std::chrono_literals;

namespace {

// The first retry comes soon, for a sound server that is only restarting;
// later ones less often, so that a box with no sound at all is not kept busy.
constexpr auto kFirstRetry = 250ms;
constexpr auto kLongestRetry = 2s;
constexpr auto kCheckEvery = 100ms;
// A device asks for sound every period; one silent for this long has stopped
// (a PulseAudio device whose server died can still say it is started).
constexpr auto kStallLimit = 2s;

constexpr const char* kDeviceStoppedText = "No sound: the sound device stopped. Trying again…";

void set_status(SoundOutput& output,
                std::string text,
                const std::function<void()>& on_status_change) {
  {
    const std::lock_guard lock(output.status_mutex);
    if (output.status == text) {
      return;
    }
    output.status = std::move(text);
  }
  on_status_change();
}

}  // namespace

std::vector<BackendFailure> open_sound_output(SoundOutput& output) {
  std::array<ma_backend, ma_backend_null + 1> backends{};
  std::size_t backend_count = 0;
  ma_get_enabled_backends(backends.data(), backends.size(), &backend_count);
  const ma_device_config config = make_output_device_config(output);
  std::vector<BackendFailure> failures;
  // In miniaudio's own order of preference, as a device opened without a
  // context would be, but one backend at a time so that each one's failure
  // is known, and without the null backend, which plays into the void.
  for (std::size_t i = 0; i < backend_count; ++i) {
    const ma_backend backend = backends[i];
    if (backend == ma_backend_null || backend == ma_backend_custom) {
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
    output.is_open = true;
    output.channels = output.device.playback.channels;
    output.sample_rate = output.device.sampleRate;
    return {};
  }
  if (failures.empty()) {
    failures.push_back({ma_backend_null, MA_NO_BACKEND, true});
  }
  return failures;
}

std::vector<BackendFailure> start_sound_output(SoundOutput& output, ma_engine& engine) {
  output.engine = &engine;
  if (const ma_result result = ma_device_start(&output.device); result != MA_SUCCESS) {
    const BackendFailure failure{output.context.backend, result, false};
    close_sound_output(output);
    return {failure};
  }
  return {};
}

void close_sound_output(SoundOutput& output) {
  if (!output.is_open) {
    return;
  }
  // miniaudio's uninit does not wake a PulseAudio device thread that waits
  // on a sound server which has gone away, and would wait for it for ever;
  // stopping the device first wakes it.
  ma_device_stop(&output.device);
  ma_device_uninit(&output.device);
  ma_context_uninit(&output.context);
  output.is_open = false;
}

std::string sound_output_status(SoundOutput& output) {
  const std::lock_guard lock(output.status_mutex);
  return output.status;
}

void run_sound_output(SoundOutput& output,
                      ma_engine& engine,
                      std::stop_token stop,
                      const std::function<void()>& on_status_change) {
  std::mutex mutex;
  std::condition_variable_any stop_requested;
  auto wait = [&mutex, &stop_requested, &stop](auto duration) {
    std::unique_lock lock(mutex);
    stop_requested.wait_for(lock, stop, duration, [] { return false; });
  };

  auto retry = kFirstRetry;
  std::uint64_t callbacks = output.callbacks.load();
  auto last_callback = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    if (!output.is_open) {
      // The device was tried just before: by start-up, or by the last turn.
      wait(retry);
      if (stop.stop_requested()) {
        break;
      }
      std::vector<BackendFailure> failures = open_sound_output(output);
      if (failures.empty()) {
        failures = start_sound_output(output, engine);
      }
      if (!failures.empty()) {
        set_status(output, no_sound_text(failures, sound_card_holder()), on_status_change);
        retry = std::min(retry * 2, decltype(retry)(kLongestRetry));
        continue;
      }
      retry = kFirstRetry;
      callbacks = output.callbacks.load();
      last_callback = std::chrono::steady_clock::now();
      set_status(output, "", on_status_change);
      continue;
    }

    wait(kCheckEvery);
    const auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t count = output.callbacks.load(); count != callbacks) {
      callbacks = count;
      last_callback = now;
      continue;
    }
    if (ma_device_get_state(&output.device) != ma_device_state_started ||
        now - last_callback > kStallLimit) {
      close_sound_output(output);
      set_status(output, kDeviceStoppedText, on_status_change);
    }
  }
}
