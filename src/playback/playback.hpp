#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/player_state.hpp"

// The actions behind "Play", "Stop" and "Reset". Each keeps a reference to
// `state`, which must outlive it. Steps on a slot that is not in use, or
// whose load failed, are skipped; the state updates still happen.
std::function<void()> make_on_play(PlayerState& state);
std::function<void()> make_on_stop(PlayerState& state);
std::function<void()> make_on_reset(PlayerState& state);

// Sets the engine's master gain to `volume` percent and returns miniaudio's
// result.
ma_result apply_master_volume(ma_engine& engine, float volume);

// The line shown under the controls for the result of apply_master_volume:
// empty on success.
std::string volume_status_text(ma_result result);

// How long a period of the playback device is. The sound server then holds
// a few periods of the player's music; much less, and the song breaks up on a
// busy machine; much more, and Stop or a volume change lags behind the key.
inline constexpr ma_uint32 kOutputPeriodMilliseconds = 100;

// The configuration the player's engine is initialised with: no device of its
// own (the sound output reads its mix, see below) at `channels` and
// `sample_rate`, and the conversion of songs to that rate.
ma_engine_config make_engine_config(ma_uint32 channels, ma_uint32 sample_rate);

// How the decoders of songs whose rate differs from the engine's convert
// them: with libsoxr at its very high quality, where miniaudio would
// interpolate linearly.
ma_resampler_config make_song_resampling_config();

// The playback device that the engine's mix goes to. It lives apart from the
// engine, so that a device that went away (a sound server restarted, a card
// unplugged) can be opened again while the engine and its sounds go on.
// Everything but `status` and `callbacks` belongs to the thread that opens
// and closes the device (run_sound_output).
struct SoundOutput {
  ma_context context;
  ma_device device;
  bool is_open = false;
  // The engine the device reads from, and the format it mixes in: the first
  // device's own, or a common one when there was none at start.
  ma_engine* engine = nullptr;
  ma_uint32 channels = 0;
  ma_uint32 sample_rate = 0;
  // How many times the device asked for sound: a device whose count stands
  // still has stopped, whatever its state says.
  std::atomic<std::uint64_t> callbacks{0};
  // The line the panel shows while nothing can be heard, empty otherwise.
  std::mutex status_mutex;
  std::string status;

  SoundOutput() = default;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;
};

// The format used when no device opens at start.
inline constexpr ma_uint32 kFallbackChannels = 2;
inline constexpr ma_uint32 kFallbackSampleRate = 48000;

// The device configuration for `output`: playback at the output's channel
// count and rate (the device's own where they are 0), in periods of
// kOutputPeriodMilliseconds, handing each request of the device straight to
// the engine (no fixed-size callback, which would hold a period of mixed
// music inside the player).
ma_device_config make_output_device_config(SoundOutput& output);

// Why a backend gave no device: its context (the sound server or the audio
// library) did not start, or its default device did not open.
struct BackendFailure {
  ma_backend backend;
  ma_result result;
  bool context_failed;
};

// Opens the default playback device through the first backend that has one,
// never miniaudio's silent null device. On success the device is open, not
// started, and the output's format is set; on failure returns why.
std::vector<BackendFailure> open_sound_output(SoundOutput& output);

// Starts an open device reading from `engine`. On failure closes it and
// returns why, as open_sound_output does.
std::vector<BackendFailure> start_sound_output(SoundOutput& output, ma_engine& engine);

// Stops and closes the device, if open.
void close_sound_output(SoundOutput& output);

// Who holds the sound card, in words ("aplay"), when a program has its
// playback open; "none" when the system has no sound card; empty when neither
// can be told. `proc` is where the kernel's process file system is.
std::string sound_card_holder(const std::filesystem::path& proc = "/proc");

// The panel's line for a failed open: "No sound: " and the reasons in plain
// words. `card_holder` is what sound_card_holder() said.
std::string no_sound_text(std::span<const BackendFailure> failures, const std::string& card_holder);

// Keeps the device open until `stop` is requested: checks it every tenth of a
// second, closes it when it stopped or stalled, and opens it again with a
// back-off of up to two seconds; sets the output's status and calls
// `on_status_change` whenever the status changes. Runs on a thread of its own.
void run_sound_output(SoundOutput& output,
                      ma_engine& engine,
                      std::stop_token stop,
                      const std::function<void()>& on_status_change);

// The output's status line, safe from any thread.
std::string sound_output_status(SoundOutput& output);

// While standard error is the terminal, sends what the audio libraries
// (ALSA, JACK, PulseAudio) print there elsewhere, so that it cannot garble
// the panel; returns what restore_standard_error needs (-1: nothing moved).
int quiet_standard_error();
void restore_standard_error(int saved);
