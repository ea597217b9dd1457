#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <memory>

#include <miniaudio.h>

// What the player's start-up and panel use of the sound output: make it,
// open it, start it, keep it open, tell it of changes and volume steps,
// read its status line, and close it. What is inside: output_state.hpp.

// Why an output gave no sound: its context (the sound server or the audio
// library) did not start, or its default device did not open.
struct BackendFailure {
  ma_backend backend;
  ma_result result;
  bool context_failed;
  // The library's own words for it, where it gives any beyond `result`.
  std::string reason = {};
};

// The output that the engine's mix goes to, closed until it is opened.
struct SoundOutput;
struct SoundOutputRelease {
  void operator()(SoundOutput* output) const;
};
std::unique_ptr<SoundOutput, SoundOutputRelease> make_sound_output();

// Opens the default playback output: a stream of the PulseAudio (or
// PipeWire) server where one answers, else the default card through ALSA,
// else miniaudio's device through the first backend that has one, never
// miniaudio's silent null device. On success the output is open, not
// started, and its format is the output's own; on failure it is a common
// one, for outputs opened later, and it returns why.
std::vector<BackendFailure> open_sound_output(SoundOutput& output);

// The format the engine mixes in: the output's, once it has been opened.
ma_uint32 sound_output_channels(const SoundOutput& output);
ma_uint32 sound_output_sample_rate(const SoundOutput& output);

// Has the output read from `engine`, and starts it if it is open. On
// failure closes it and returns why, as open_sound_output does.
std::vector<BackendFailure> start_sound_output(SoundOutput& output, ma_engine& engine);

// Says why nothing can be heard: on the panel's status line, in plain
// words, and on standard error in the libraries' own (log_output_failures).
void report_output_failures(SoundOutput& output, std::span<const BackendFailure> failures);

// Stops and closes the output, if open.
void close_sound_output(SoundOutput& output);

// Whether an output is open: one of its kinds took the mix.
bool sound_output_is_open(const SoundOutput& output);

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

// The same failures in the libraries' own words, a line each ("songdeck: no
// sound from PulseAudio: Connection refused"), for standard error: what a
// user who runs "songdeck 2> log" can look up.
std::string failure_log_text(std::span<const BackendFailure> failures);
// Writes failure_log_text() on standard error, unless that is the terminal.
void log_output_failures(std::span<const BackendFailure> failures);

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

// While standard error is the terminal, sends what the audio libraries
// (ALSA, JACK, PulseAudio) print there elsewhere, so that it cannot garble
// the panel; returns what restore_standard_error needs (-1: nothing moved).
int quiet_standard_error();
void restore_standard_error(int saved);
