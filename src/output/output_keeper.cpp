#include <algorithm>
#include <chrono>

#include "output/output_state.hpp"

using namespace std::chrono_literals;

namespace {

// The first retry comes soon, for a sound server that is only restarting;
// later ones less often, so that a box with no sound at all is not kept busy.
constexpr auto kFirstRetry = 250ms;
constexpr auto kLongestRetry = 2s;
// A playing device asks for sound every period; one silent for this long
// has stopped (a device whose server died can still say it is started).
constexpr auto kStallLimit = 2s;

constexpr const char* kDeviceStoppedText = "No sound: the sound device stopped. Trying again…";

// Returns whether the line changed.
bool set_status(SoundOutput& output,
                std::string text,
                const std::function<void()>& on_status_change) {
  {
    const std::lock_guard lock(output.status_mutex);
    if (output.status == text) {
      return false;
    }
    output.status = std::move(text);
  }
  on_status_change();
  return true;
}

// Shows why nothing can be heard on the status line, and says it on
// standard error once for each new line, not at every retry.
void report_failures(SoundOutput& output,
                     std::span<const BackendFailure> failures,
                     const std::function<void()>& on_status_change) {
  if (set_status(output, no_sound_text(failures, sound_card_holder()), on_status_change)) {
    log_output_failures(failures);
  }
}

bool anything_to_play(SoundOutput& output) {
  const std::lock_guard lock(output.mix_mutex);
  return any_sound_playing(output.history);
}

// Whether miniaudio's device should rest, or play again; false when it
// failed and must be opened again.
bool keep_device(SoundOutput& output, bool stalled_check, std::uint64_t& callbacks) {
  if (output.device_resting) {
    if (anything_to_play(output)) {
      output.silent_frames = 0;
      output.device_resting = false;
      callbacks = output.callbacks.load();
      return ma_device_start(&output.device) == MA_SUCCESS;
    }
    return true;
  }
  if (ma_device_get_state(&output.device) != ma_device_state_started) {
    return false;
  }
  if (stalled_check) {
    if (const std::uint64_t count = output.callbacks.load(); count == callbacks) {
      return false;
    } else {
      callbacks = count;
    }
  }
  // The device's buffer holds only silence: nothing plays until Play.
  if (output.silent_frames.load() >= device_rest_frames(output) && !anything_to_play(output)) {
    output.device_resting = true;
    ma_device_stop(&output.device);
  }
  return true;
}

// The engine's master volume, made heard by the open output; with
// `output_mutex` held.
ma_result set_volume(SoundOutput& output, ma_engine& engine, float percent) {
  output.volume = percent;
  const ma_result result = ma_engine_set_volume(&engine, percent / 100.0F);
  if (output.kind != nullptr && output.kind->level_changed != nullptr &&
      percent != output.heard_volume) {
    output.heard_volume = percent;
    output.kind->level_changed(output);
  }
  return result;
}

}  // namespace

std::vector<BackendFailure> open_sound_output(SoundOutput& output) {
  // Set by the first output that opened: the engine mixes in it.
  const bool format_set = output.channels != 0 && output.sample_rate != 0;
  {
    const std::lock_guard lock(output.keeper_mutex);
    output.failed = false;
    output.wanted = false;
  }
  std::vector<BackendFailure> failures = open_pulse_output(output);
  if (sound_output_is_open(output)) {
    return {};
  }
  for (auto open_output : {open_alsa_output, open_device_output}) {
    std::vector<BackendFailure> more = open_output(output);
    if (sound_output_is_open(output)) {
      return {};
    }
    failures.insert(failures.end(), more.begin(), more.end());
  }
  if (failures.empty()) {
    failures.push_back({ma_backend_null, MA_NO_BACKEND, true});
  }
  if (!format_set) {
    // The common format, not what a failed output read of its device.
    output.channels = kFallbackChannels;
    output.sample_rate = kFallbackSampleRate;
  }
  return failures;
}

ma_uint32 sound_output_channels(const SoundOutput& output) {
  return output.channels;
}

ma_uint32 sound_output_sample_rate(const SoundOutput& output) {
  return output.sample_rate;
}

ma_uint64 frames_in(const SoundOutput& output, ma_uint32 milliseconds) {
  return static_cast<ma_uint64>(output.sample_rate) * milliseconds / 1000;
}

std::vector<BackendFailure> start_sound_output(SoundOutput& output, ma_engine& engine) {
  output.engine = &engine;
  output.heard_volume = -1.0F;
  if (!sound_output_is_open(output)) {
    return {};
  }
  {
    const std::lock_guard lock(output.mix_mutex);
    output.history.keep_frames = frames_in(output, kQueueMilliseconds * 2);
  }
  return output.kind->start(output);
}

void SoundOutputRelease::operator()(SoundOutput* output) const {
  close_sound_output(*output);
  delete output;
}

std::unique_ptr<SoundOutput, SoundOutputRelease> make_sound_output() {
  return std::unique_ptr<SoundOutput, SoundOutputRelease>(new SoundOutput);
}

void report_output_failures(SoundOutput& output, std::span<const BackendFailure> failures) {
  if (!failures.empty()) {
    report_failures(output, failures, [] {});
  }
}

bool sound_output_is_open(const SoundOutput& output) {
  return output.kind != nullptr;
}

void close_sound_output(SoundOutput& output) {
  if (!sound_output_is_open(output)) {
    return;
  }
  output.kind->close(output);
  output.kind = nullptr;
}

void set_output_sounds(SoundOutput& output, std::vector<ma_sound*> sounds) {
  const std::lock_guard lock(output.mix_mutex);
  output.history.sounds = std::move(sounds);
  output.history.marks.clear();
  output.history.playing.clear();
  output.history.ended.clear();
  output.history.stopped.clear();
}

void sound_output_mix_changed(SoundOutput& output, const ma_sound* stopped) {
  const std::lock_guard lock(output.output_mutex);
  if (stopped != nullptr) {
    const std::lock_guard mix_lock(output.mix_mutex);
    note_sound_stopped(output.history, stopped);
  }
  if (output.kind != nullptr) {
    output.kind->mix_changed(output);
  }
}

ma_result apply_output_volume(SoundOutput& output, ma_engine& engine, float percent) {
  const std::lock_guard lock(output.output_mutex);
  return set_volume(output, engine, percent);
}

std::string sound_output_status(SoundOutput& output) {
  const std::lock_guard lock(output.status_mutex);
  return output.status;
}

void wake_output_keeper(SoundOutput& output, bool failed) {
  {
    const std::lock_guard lock(output.keeper_mutex);
    output.failed = output.failed || failed;
    output.wanted = true;
  }
  output.keeper_wake.notify_one();
}

namespace {

// Opens and starts the output again, with the volume the panel asked for and
// the sounds as they play; says why when it cannot, else clears the status.
// Returns whether it is open.
bool open_again(SoundOutput& output,
                ma_engine& engine,
                const std::function<void()>& on_status_change) {
  std::vector<BackendFailure> failures;
  {
    const std::lock_guard lock(output.output_mutex);
    failures = open_sound_output(output);
    if (failures.empty()) {
      failures = start_sound_output(output, engine);
    }
    if (failures.empty()) {
      set_volume(output, engine, output.volume);
      output.kind->mix_changed(output);
    }
  }
  if (!failures.empty()) {
    report_failures(output, failures, on_status_change);
    return false;
  }
  set_status(output, "", on_status_change);
  return true;
}

// Sleeps until the open output says something, and closes it if it failed;
// a playing device is also looked at now and then, and closed if it
// stalled without a word (`callbacks`: its count when last looked at).
void watch_output(SoundOutput& output,
                  std::stop_token stop,
                  std::uint64_t& callbacks,
                  const std::function<void()>& on_status_change) {
  const bool is_device = output.pulse == nullptr && output.alsa == nullptr;
  const bool watch_device = is_device && !output.device_resting;
  bool woken = false;
  bool failed = false;
  {
    std::unique_lock lock(output.keeper_mutex);
    woken = output.keeper_wake.wait_for(
        lock, stop,
        watch_device ? std::chrono::milliseconds(kStallLimit) : std::chrono::milliseconds(24h),
        [&output] { return output.wanted; });
    failed = output.failed;
    output.failed = false;
    output.wanted = false;
  }
  if (stop.stop_requested()) {
    return;
  }
  const std::lock_guard lock(output.output_mutex);
  bool keep = !failed;
  if (keep && is_device) {
    keep = keep_device(output, !woken && watch_device, callbacks);
  }
  if (!keep) {
    close_sound_output(output);
    set_status(output, kDeviceStoppedText, on_status_change);
  }
}

}  // namespace

void run_sound_output(SoundOutput& output,
                      ma_engine& engine,
                      std::stop_token stop,
                      const std::function<void()>& on_status_change) {
  auto retry = kFirstRetry;
  std::uint64_t callbacks = output.callbacks.load();
  while (!stop.stop_requested()) {
    if (sound_output_is_open(output)) {
      watch_output(output, stop, callbacks, on_status_change);
      continue;
    }
    // The output was tried just before: by start-up, or by the last turn.
    {
      std::unique_lock lock(output.keeper_mutex);
      output.keeper_wake.wait_for(lock, stop, retry, [] { return false; });
    }
    if (stop.stop_requested()) {
      break;
    }
    if (open_again(output, engine, on_status_change)) {
      retry = kFirstRetry;
      callbacks = output.callbacks.load();
    } else {
      retry = std::min(retry * 2, decltype(retry)(kLongestRetry));
    }
  }
}
