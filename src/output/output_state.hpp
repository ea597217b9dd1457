#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <miniaudio.h>

#include "output/mix_history.hpp"
#include "output/sound_output.hpp"

// The output's state and the interface its three kinds share: songdeck's
// own PulseAudio stream (pulse_output.cpp), its own ALSA PCM
// (alsa_output.cpp) and miniaudio's device (device_output.cpp), each
// opened by the keeper (output_keeper.cpp) and each taking the mix through
// the same take-back (mix_history.hpp). For the output's own files and
// their tests; the player uses sound_output.hpp.
//
// Threads, and who calls what:
// - main's thread (the panel): open_sound_output, start_sound_output and
//   close_sound_output before the keeper starts and after it stops;
//   between them sound_output_mix_changed and apply_output_volume, which
//   call the open kind's mix_changed and level_changed, and
//   sound_output_status.
// - the keeper (run_sound_output): opens, starts and closes the output
//   while main's thread runs the panel, and starts and stops a resting
//   miniaudio device.
// - the audio threads, one at a time, as the output's kind has it:
//   libpulse's main loop (write requests, the drain, the stream's and the
//   context's states), the ALSA writer, or miniaudio's device thread. Each
//   mixes under `mix_mutex`, and calls wake_output_keeper.
//
// Locks, always taken in this order, none held while waiting for another
// thread but for the wait itself:
// 1. `output_mutex`: `kind`, `pulse`, `alsa`, `context`, `device` and
//    `device_resting` (written by the keeper alone, which may read them
//    without it), `volume` and `heard_volume`. Held through every call into
//    a kind while the keeper runs.
// 2. libpulse's main-loop lock (everything in PulseStream but what the main
//    loop's own callbacks touch under it), or AlsaPcm's `mutex` (the PCM).
// 3. `mix_mutex`: `history`, and the engine's sounds while a take-back
//    moves them.
// 4. `keeper_mutex` (`failed`, `wanted`) and `status_mutex` (`status`):
//    taken last, with no lock after them.
// `callbacks` and `silent_frames` are atomics, for the device thread;
// `engine`, `channels` and `sample_rate` are set before the output starts,
// and only read after.

// One way of taking the engine's mix to the speakers. Which one an output
// uses is chosen when it opens.
struct OutputKind {
  // Starts the opened output reading from the output's engine; on failure
  // closes it and says why.
  std::vector<BackendFailure> (*start)(SoundOutput& output);
  // A sound was started, stopped or rewound: make it heard at once.
  void (*mix_changed)(SoundOutput& output);
  // The engine's master volume changed: make it heard at once. Null where
  // the output hears it within its own buffer.
  void (*level_changed)(SoundOutput& output);
  void (*close)(SoundOutput& output);
};

// A PulseAudio stream and what drives it; see pulse_output.cpp.
struct PulseStream;
// An ALSA PCM and its writer; see alsa_output.cpp.
struct AlsaPcm;
// How each is let go of when its output closes: by its own file, which
// alone knows what it holds.
struct PulseStreamRelease {
  void operator()(PulseStream* pulse) const;
};
struct AlsaPcmRelease {
  void operator()(AlsaPcm* alsa) const;
};

// The output that the engine's mix goes to. It lives apart from the engine,
// so that an output that went away (a sound server restarted, a card
// unplugged) can be opened again while the engine and its sounds go on.
// Who may touch each field: at the top of this file.
struct SoundOutput {
  // Null while the output is closed.
  const OutputKind* kind = nullptr;
  // The engine the output reads from, and the format it mixes in: the first
  // output's own, or a common one when there was none at start.
  ma_engine* engine = nullptr;
  ma_uint32 channels = 0;
  ma_uint32 sample_rate = 0;
  // The master volume the output was last given, in percent, and the one
  // its mix was last made heard at (none yet: -1).
  float volume = 50.0F;
  float heard_volume = -1.0F;

  // Whoever mixes holds `mix_mutex`: the output's audio thread, and a
  // change that takes the mix back.
  std::mutex mix_mutex;
  MixHistory history;

  // miniaudio's device, when the output is one.
  ma_context context;
  ma_device device;
  // How many times the device asked for sound: a device whose count stands
  // still while it should be playing has stopped, whatever its state says.
  std::atomic<std::uint64_t> callbacks{0};
  // How long the device has played silence, in frames; and whether the
  // keeper stopped it for that.
  std::atomic<ma_uint64> silent_frames{0};
  bool device_resting = false;

  // The PulseAudio stream, when the output is one.
  std::unique_ptr<PulseStream, PulseStreamRelease> pulse;
  // The ALSA PCM, when the output is one.
  std::unique_ptr<AlsaPcm, AlsaPcmRelease> alsa;

  // Held by whoever uses or changes `kind`: the keeper, and the panel's
  // changes and volume.
  std::mutex output_mutex;

  // What wakes the keeper: the output failed, went quiet or is wanted again.
  std::mutex keeper_mutex;
  std::condition_variable_any keeper_wake;
  bool failed = false;
  bool wanted = false;

  // The line the panel shows while nothing can be heard, empty otherwise.
  std::mutex status_mutex;
  std::string status;

  SoundOutput() = default;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;
};

// The format the engine mixes in when no output opens at start.
inline constexpr ma_uint32 kFallbackChannels = 2;
inline constexpr ma_uint32 kFallbackSampleRate = 48000;

// How much music the PulseAudio stream keeps queued at the sound server: a
// player stopped this long (a busy machine, a stalled disk) loses nothing.
// A change to the mix takes back what is queued, so Stop, Play and the
// volume are heard at once all the same.
inline constexpr ma_uint32 kQueueMilliseconds = 1000;

// How long a period of miniaudio's device is. The card or server then holds
// a few periods of the player's music; much less, and the song breaks up on
// a busy machine; much more, and Stop or a volume change lags behind the key.
inline constexpr ma_uint32 kOutputPeriodMilliseconds = 100;

// After this much silence, in periods, the keeper stops miniaudio's device,
// so that nothing plays while the panel waits: longer than the device's own
// buffer, which then holds nothing but silence.
inline constexpr ma_uint32 kDeviceRestPeriods = 4;

// That silence in frames, at the output's rate.
ma_uint64 device_rest_frames(const SoundOutput& output);

// `milliseconds` of the output's mix, in frames.
ma_uint64 frames_in(const SoundOutput& output, ma_uint32 milliseconds);

// The most an output mixes in one piece.
inline constexpr ma_uint64 kMostFramesAtOnce = 4096;

// The device configuration for `output`: playback at the output's channel
// count and rate (the device's own where they are 0), in periods of
// kOutputPeriodMilliseconds, handing each request of the device straight to
// the engine (no fixed-size callback, which would hold a period of mixed
// music inside the player).
ma_device_config make_output_device_config(SoundOutput& output);

// Wakes the keeper: the output failed (`failed`), or it went quiet or is
// wanted again. Safe from any thread, the audio threads included.
void wake_output_keeper(SoundOutput& output, bool failed);

// The PulseAudio output, or its failure: no library, no server, or a stream
// the server refused. Used by open_sound_output.
std::vector<BackendFailure> open_pulse_output(SoundOutput& output);

// songdeck's own ALSA output, or its failure: no library, or the default
// device would not open (no card, or another program holds it). Used by
// open_sound_output.
std::vector<BackendFailure> open_alsa_output(SoundOutput& output);

// miniaudio's device through its backends other than PulseAudio and ALSA.
// Used by open_sound_output.
std::vector<BackendFailure> open_device_output(SoundOutput& output);
