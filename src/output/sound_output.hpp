#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <miniaudio.h>

// What the engine's sounds were doing when a stretch of the mix was made:
// enough to bring each of them back to any frame of that stretch.
struct SoundMark {
  bool playing = false;
  // The frame of the sound that went into the stretch's first frame.
  ma_uint64 position = 0;
};

struct MixMark {
  ma_uint64 frame = 0;  // the stretch's first frame, counted over the whole mix
  std::vector<SoundMark> sounds;
};

// The mix as the output has taken it from the engine so far, with a mark for
// every stretch still queued at the sound server, so that what was queued
// can be taken back and mixed again.
struct MixHistory {
  std::vector<ma_sound*> sounds;
  std::deque<MixMark> marks;
  ma_uint64 mixed = 0;        // frames taken from the engine so far
  ma_uint64 keep_frames = 0;  // how far back a take-back may reach
  // How the last mix left each sound: playing, and played to its end.
  std::vector<bool> playing;
  std::vector<bool> ended;
  // Stopped by an action since the last take-back, and not started since:
  // a sound that the mixer had already played to its end, while its end
  // was still queued, stays stopped when the mix is taken back.
  std::vector<bool> stopped;
  std::vector<float> scratch;
};

// Mixes `frames` frames of `engine` into `out`, marking where each sound was.
void mix_frames(MixHistory& history, ma_engine& engine, float* out, ma_uint32 frames);

// Whether any sound is playing: whether mixing more would give anything but
// silence.
bool any_sound_playing(const MixHistory& history);

// An action stopped `sound`: said even where the sound had already stopped
// itself at its end, as far as the mixer is concerned.
void note_sound_stopped(MixHistory& history, const ma_sound* sound);

// Whether anything changed since the last mix: a sound started, stopped
// or rewound. Nothing to take back otherwise.
bool mix_changed_since(const MixHistory& history);

// Whether a sound that the last mix played plays on as it was: then taking
// back what is queued must leave no gap in it.
bool mix_goes_on(const MixHistory& history);

// Takes the mix back to `frame` (counted as `mixed` is): every sound that was
// playing there goes back to the frame it was at, in its own frames, and
// plays on from it if it had ended since; a stopped one stays stopped. A
// sound with a seek pending (an action rewound it) is left as the action
// left it. The next frames mixed follow on from `frame`.
void take_back_mix(MixHistory& history, ma_uint64 frame);

// Why an output gave no sound: its context (the sound server or the audio
// library) did not start, or its default device did not open.
struct BackendFailure {
  ma_backend backend;
  ma_result result;
  bool context_failed;
};

struct SoundOutput;

// One way of taking the engine's mix to the speakers. Which one an output
// uses is chosen when it opens.
struct OutputKind {
  // Starts the opened output reading from the output's engine; on failure
  // closes it and says why.
  std::vector<BackendFailure> (*start)(SoundOutput& output);
  // A sound was started, stopped or rewound: make it heard at once.
  void (*mix_changed)(SoundOutput& output);
  // Makes the whole mix `percent` / 100 as loud, linearly; returns
  // miniaudio's result, for the panel's status line.
  ma_result (*set_volume)(SoundOutput& output, float percent);
  void (*close)(SoundOutput& output);
};

// A PulseAudio stream and what drives it; see pulse_output.cpp.
struct PulseStream;
// An ALSA PCM and its writer; see alsa_output.cpp.
struct AlsaPcm;

// The output that the engine's mix goes to. It lives apart from the engine,
// so that an output that went away (a sound server restarted, a card
// unplugged) can be opened again while the engine and its sounds go on.
// `kind`, `context`, `device` and `pulse` belong to the thread that opens
// and closes the output (run_sound_output); the rest says in a comment who
// may touch it.
struct SoundOutput {
  const OutputKind* kind = nullptr;
  bool is_open = false;
  // The engine the output reads from, and the format it mixes in: the first
  // output's own, or a common one when there was none at start.
  ma_engine* engine = nullptr;
  ma_uint32 channels = 0;
  ma_uint32 sample_rate = 0;
  // The master volume the output was last given, in percent.
  float volume = 50.0F;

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
  PulseStream* pulse = nullptr;
  // The ALSA PCM, when the output is one.
  AlsaPcm* alsa = nullptr;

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

// The format used when no output opens at start.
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

// The device configuration for `output`: playback at the output's channel
// count and rate (the device's own where they are 0), in periods of
// kOutputPeriodMilliseconds, handing each request of the device straight to
// the engine (no fixed-size callback, which would hold a period of mixed
// music inside the player).
ma_device_config make_output_device_config(SoundOutput& output);

// Opens the default playback output: a stream of the PulseAudio (or
// PipeWire) server where one answers, else ALSA's default device, else
// miniaudio's device through the first backend that has one, never
// miniaudio's silent null device. On
// success the output is open, not started, and its format is set; on
// failure returns why.
std::vector<BackendFailure> open_sound_output(SoundOutput& output);

// Starts an open output reading from `engine`. On failure closes it and
// returns why, as open_sound_output does.
std::vector<BackendFailure> start_sound_output(SoundOutput& output, ma_engine& engine);

// Stops and closes the output, if open.
void close_sound_output(SoundOutput& output);

// The sounds the engine mixes, which a take-back brings back. Set once the
// songs are loaded.
void set_output_sounds(SoundOutput& output, std::vector<ma_sound*> sounds);

// Called after an action started, stopped or rewound a sound, with the
// sound it stopped, if any: the change is heard at once, and an output that
// rests is woken.
void sound_output_mix_changed(SoundOutput& output, const ma_sound* stopped);

// The frame's volume step: makes the whole mix `percent` / 100 as loud,
// through whichever output plays it (the engine's master volume when none
// is open), and returns miniaudio's result.
ma_result apply_output_volume(SoundOutput& output, ma_engine& engine, float percent);

// Who holds the sound card, in words ("aplay"), when a program has its
// playback open; "none" when the system has no sound card; empty when neither
// can be told. `proc` is where the kernel's process file system is.
std::string sound_card_holder(const std::filesystem::path& proc = "/proc");

// The panel's line for a failed open: "No sound: " and the reasons in plain
// words. `card_holder` is what sound_card_holder() said.
std::string no_sound_text(std::span<const BackendFailure> failures, const std::string& card_holder);

// Keeps the output open until `stop` is requested: sleeps until the output
// says it failed, went quiet or is wanted again; closes a failed output and
// opens it again with a back-off of up to two seconds; sets the output's
// status and calls `on_status_change` whenever the status changes. Runs on a
// thread of its own.
void run_sound_output(SoundOutput& output,
                      ma_engine& engine,
                      std::stop_token stop,
                      const std::function<void()>& on_status_change);

// The output's status line, safe from any thread.
std::string sound_output_status(SoundOutput& output);

// Wakes the keeper: the output failed (`failed`), or it went quiet or is
// wanted again. Safe from any thread, the audio threads included.
void wake_output_keeper(SoundOutput& output, bool failed);

// While standard error is the terminal, sends what the audio libraries
// (ALSA, JACK, PulseAudio) print there elsewhere, so that it cannot garble
// the panel; returns what restore_standard_error needs (-1: nothing moved).
int quiet_standard_error();
void restore_standard_error(int saved);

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
