#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <alsa/asoundlib.h>

#include "output/alsa_library.hpp"
#include "output/change_policy.hpp"
#include "output/output_state.hpp"
#include "output/sample_format.hpp"

// The ALSA output, for a box with no sound server. Three quarters of a
// second is kept queued on the card, so that a stalled player loses
// nothing; a change to the mix takes back what the card has not played yet
// (rewinding the PCM to a little ahead of the frame it plays), brings the
// sounds back to that frame and mixes again, so that it is heard at once;
// and once nothing plays and the card has played out, the PCM stops, and a
// few seconds later closes, so that another program may open the card and
// its chip may sleep.
//
// It plays on the default card (ALSA_CARD, or the system's defaults.pcm.card)
// through ALSA's plughw device, straight to the card, rather than through
// the default device: a card's stock default mixes through dmix, which
// neither takes back what it has mixed when rewound (it plays on, and what
// follows is garbled) nor when dropped, so every change would wait for the
// whole queue to play out. Where the user's own configuration defines the
// default device, or the card cannot be played without its own
// configuration's conversions, the default device is used, and a change
// drops what it holds and writes again from the frame heard, as other ALSA
// players do.

namespace {

// How much music the card keeps queued, where the device allows it: with
// the writer topping it up every 50 ms, a player stalled for half a second
// loses nothing (at 500 ms the card ran dry in such a stall, 85 ms lost).
// A change rewinds it, however deep.
constexpr ma_uint32 kBufferMilliseconds = 750;
// How often the card wakes the player to be given more.
constexpr ma_uint32 kPeriodMilliseconds = 25;
// What is written before a stopped PCM starts: the rest of the queue follows
// at once.
constexpr ma_uint32 kStartMilliseconds = 30;
// How far ahead of the frame the card plays a change is written: the card
// reads its buffer a little ahead of what it plays.
constexpr ma_uint32 kGuardMilliseconds = 2;
// The first piece of a change made in place: small, so that it reaches the
// card well within the guard.
constexpr ma_uint32 kFirstPieceMilliseconds = 1;
// How often the writer tops the card up: a fifteenth of what the card
// holds, between half a period and 50 ms. Each wake costs about as much as
// mixing what it writes, whatever its size: waking every 12 ms took a sixth
// of the player's CPU while it played (1.0 % of a 500-MIPS processor
// against 0.84 % at 50 ms, on the virtual machine's card).
constexpr auto kShortestWriterWake = std::chrono::milliseconds(kPeriodMilliseconds / 2);
constexpr auto kLongestWriterWake = std::chrono::milliseconds(50);
// How long a stopped PCM stays open: Play soon after Stop starts it again
// at once, and the card is let go after that.
constexpr auto kCloseAfter = std::chrono::seconds(5);

// The card's own device, converting what it cannot play as it is.
constexpr const char* kCardDevice = "plughw";
constexpr const char* kDefaultDevice = "default";

// Whether the user's ALSA configuration may define the default device.
bool has_own_alsa_configuration() {
  if (std::getenv("ALSA_CONFIG_PATH") != nullptr) {
    return true;
  }
  std::error_code error;
  if (std::filesystem::exists("/etc/asound.conf", error)) {
    return true;
  }
  const char* home = std::getenv("HOME");
  return home != nullptr &&
         std::filesystem::exists(std::filesystem::path(home) / ".asoundrc", error);
}

}  // namespace

struct AlsaPcm {
  const AlsaLibrary* lib = nullptr;
  SoundOutput* output = nullptr;
  // Held by whoever uses `pcm`: the writer, a change, and closing. Taken
  // before the output's mix_mutex.
  std::mutex mutex;
  std::condition_variable_any wake;
  bool wanted = false;  // a change woke the writer
  // Null while the output rests.
  snd_pcm_t* pcm = nullptr;
  // The device the output plays on, once it has opened.
  const char* device = nullptr;
  // The device takes back what it holds when rewound: the card's own does.
  bool can_rewind = false;
  ma_format format = ma_format_f32;
  ma_uint64 buffer_frames = 0;
  ma_uint64 period_frames = 0;
  // Silence written since the mix last had a sound playing: once two
  // periods and the guard of it are queued, the card can stop only in
  // silence, never in what a take-back left behind in its buffer (a driver
  // may see that it ran dry only at the end of a period).
  ma_uint64 silence_written = 0;
  // Since when the PCM has been stopped with nothing to play.
  std::optional<std::chrono::steady_clock::time_point> stopped_since;
  // The PCM failed (the card went away): the keeper opens the output anew.
  bool failed = false;
  std::vector<float> mixed;
  std::vector<std::byte> converted;
  std::jthread writer;
};

namespace {

struct Format {
  snd_pcm_format_t alsa;
  ma_format miniaudio;
};
// The engine mixes in float; a card that takes none of these is converted
// by ALSA's plug device, where the default device has one.
constexpr Format kFormats[] = {{SND_PCM_FORMAT_FLOAT, ma_format_f32},
                               {SND_PCM_FORMAT_S32, ma_format_s32},
                               {SND_PCM_FORMAT_S16, ma_format_s16}};

// Has the PCM start only when the player starts it, never by ALSA, and a
// write wait for a period's room. Returns ALSA's error, or 0.
int start_by_player(const AlsaLibrary& lib, snd_pcm_t* pcm, snd_pcm_uframes_t period) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (int error = lib.snd_pcm_sw_params_malloc(&sw); error < 0) {
    return error;
  }
  snd_pcm_uframes_t boundary = 0;
  int error = lib.snd_pcm_sw_params_current(pcm, sw);
  if (error >= 0) {
    error = lib.snd_pcm_sw_params_get_boundary(sw, &boundary);
  }
  if (error >= 0) {
    error = lib.snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
  }
  if (error >= 0) {
    error = lib.snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  }
  if (error >= 0) {
    error = lib.snd_pcm_sw_params(pcm, sw);
  }
  lib.snd_pcm_sw_params_free(sw);
  return error < 0 ? error : 0;
}

// What the device's hardware parameters came to: asked for in `channels`
// and `rate`, then as the device has them.
struct PcmSetup {
  const Format* format = nullptr;
  unsigned channels = 0;
  unsigned rate = 0;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
};

// The first of kFormats that the device takes as it is, or null.
const Format* first_format_taken(const AlsaLibrary& lib, snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  for (const Format& candidate : kFormats) {
    if (lib.snd_pcm_hw_params_test_format(pcm, hw, candidate.alsa) == 0) {
      return &candidate;
    }
  }
  return nullptr;
}

// Sets the device's hardware parameters through `hw`: interleaved, at the
// channel count and rate nearest `setup`'s, with a deep buffer. Returns
// ALSA's error, or 0.
int set_hardware(const AlsaLibrary& lib,
                 snd_pcm_t* pcm,
                 snd_pcm_hw_params_t* hw,
                 bool allow_resampling,
                 PcmSetup& setup) {
  if (int error = lib.snd_pcm_hw_params_any(pcm, hw); error < 0) {
    return error;
  }
  if (int error = lib.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
      error < 0) {
    return error;
  }
  setup.format = first_format_taken(lib, pcm, hw);
  if (setup.format == nullptr) {
    return -EINVAL;
  }
  if (int error = lib.snd_pcm_hw_params_set_format(pcm, hw, setup.format->alsa); error < 0) {
    return error;
  }
  if (int error = lib.snd_pcm_hw_params_set_channels_near(pcm, hw, &setup.channels); error < 0) {
    return error;
  }
  if (int error = lib.snd_pcm_hw_params_set_rate_resample(pcm, hw, allow_resampling ? 1 : 0);
      error < 0) {
    return error;
  }
  if (int error = lib.snd_pcm_hw_params_set_rate_near(pcm, hw, &setup.rate, nullptr); error < 0) {
    return error;
  }
  unsigned buffer_us = kBufferMilliseconds * 1000;
  unsigned period_us = kPeriodMilliseconds * 1000;
  lib.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  lib.snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
  if (int error = lib.snd_pcm_hw_params(pcm, hw); error < 0) {
    return error;
  }
  lib.snd_pcm_hw_params_get_buffer_size(hw, &setup.buffer);
  lib.snd_pcm_hw_params_get_period_size(hw, &setup.period, nullptr);
  return 0;
}

// Sets the PCM up for the output: interleaved, at the output's channel count
// and rate where they are set (else the device's own), with a deep buffer;
// started by the player, never by ALSA. Returns ALSA's error, or 0.
int configure_pcm(AlsaPcm& alsa, snd_pcm_t* pcm, bool allow_resampling) {
  const AlsaLibrary& lib = *alsa.lib;
  SoundOutput& output = *alsa.output;
  // The songs' own conversion is cleaner than ALSA's: the card's own rate is
  // asked for first.
  PcmSetup setup{.channels = output.channels != 0 ? output.channels : 2,
                 .rate = output.sample_rate != 0 ? output.sample_rate : kFallbackSampleRate};
  snd_pcm_hw_params_t* hw = nullptr;
  if (int error = lib.snd_pcm_hw_params_malloc(&hw); error < 0) {
    return error;
  }
  const int error = set_hardware(lib, pcm, hw, allow_resampling, setup);
  lib.snd_pcm_hw_params_free(hw);
  if (error < 0) {
    return error;
  }
  // An output opened again keeps the format the engine mixes in.
  if ((output.channels != 0 && setup.channels != output.channels) ||
      (output.sample_rate != 0 && setup.rate != output.sample_rate)) {
    return -EINVAL;
  }
  if (const int started = start_by_player(lib, pcm, setup.period); started < 0) {
    return started;
  }
  alsa.format = setup.format->miniaudio;
  alsa.buffer_frames = setup.buffer;
  alsa.period_frames = setup.period;
  output.channels = setup.channels;
  output.sample_rate = setup.rate;
  return 0;
}

// Opens `device`'s PCM for the output with ALSA's `mode`; returns ALSA's
// error, or 0.
int open_device_as(AlsaPcm& alsa, const char* device, int mode, snd_pcm_t*& pcm) {
  // Not blocking: a card that another program holds says so at once.
  if (int error =
          alsa.lib->snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK | mode);
      error < 0) {
    return error;
  }
  int error = configure_pcm(alsa, pcm, false);
  if (error < 0 && alsa.output->sample_rate != 0) {
    // A device that cannot play at the engine's rate by itself converts.
    error = configure_pcm(alsa, pcm, true);
  }
  if (error < 0) {
    alsa.lib->snd_pcm_close(pcm);
    pcm = nullptr;
  }
  return error;
}

// Opens `device`'s PCM for the output; returns ALSA's error, or 0.
int open_device(AlsaPcm& alsa, const char* device) {
  snd_pcm_t* pcm = nullptr;
  // In a format the card takes as it is, where it takes one of ours: ALSA's
  // plug device converts any other, and on the virtual machine's card its
  // conversion from floats took a third of the player's CPU while it played.
  int error = open_device_as(alsa, device, SND_PCM_NO_AUTO_FORMAT, pcm);
  if (error < 0 && error != -EBUSY) {
    error = open_device_as(alsa, device, 0, pcm);
  }
  if (error < 0) {
    return error;
  }
  alsa.pcm = pcm;
  alsa.device = device;
  alsa.can_rewind = device == kCardDevice;
  alsa.silence_written = 0;
  alsa.stopped_since.reset();
  return 0;
}

// Opens the output's PCM: the device it played on before, or at first the
// card's own device, and where the card cannot be played that way (a card
// whose own configuration converts for it, as HDMI outputs' does), or the
// user's configuration defines the default device, the default device.
int open_pcm(AlsaPcm& alsa) {
  if (alsa.device != nullptr) {
    return open_device(alsa, alsa.device);
  }
  int error = -ENOENT;
  if (!has_own_alsa_configuration()) {
    error = open_device(alsa, kCardDevice);
    if (error == 0 || error == -EBUSY) {
      return error;
    }
  }
  const int default_error = open_device(alsa, kDefaultDevice);
  // A card that is missing or busy says more than a default device that is.
  return default_error == 0 || error == -ENOENT ? default_error : error;
}

void close_pcm(AlsaPcm& alsa) {
  if (alsa.pcm != nullptr) {
    alsa.lib->snd_pcm_drop(alsa.pcm);
    alsa.lib->snd_pcm_close(alsa.pcm);
    alsa.pcm = nullptr;
  }
}

void fail(AlsaPcm& alsa) {
  alsa.failed = true;
  close_pcm(alsa);
  wake_output_keeper(*alsa.output, true);
}

// Mixes `frames` frames into the output's buffer. With the mix held.
void mix_piece(AlsaPcm& alsa, ma_uint64 frames) {
  SoundOutput& output = *alsa.output;
  alsa.mixed.resize(frames * output.channels);
  mix_frames(output.history, *output.engine, alsa.mixed.data(), static_cast<ma_uint32>(frames));
}

// Writes frames [first, first + frames) of the buffer, the last ones mixed;
// returns how many the card took, or ALSA's error. With the PCM and the mix
// held.
snd_pcm_sframes_t write_piece(AlsaPcm& alsa, ma_uint64 first, ma_uint64 frames) {
  SoundOutput& output = *alsa.output;
  const float* mixed = alsa.mixed.data() + first * output.channels;
  const std::size_t samples = frames * output.channels;
  const void* data = mixed;
  if (alsa.format != ma_format_f32) {
    alsa.converted.resize(samples * ma_get_bytes_per_sample(alsa.format));
    if (alsa.format == ma_format_s16) {
      round_to_s16(mixed, reinterpret_cast<std::int16_t*>(alsa.converted.data()), samples);
    } else {
      ma_pcm_convert(alsa.converted.data(), alsa.format, mixed, ma_format_f32, samples,
                     ma_dither_mode_none);
    }
    data = alsa.converted.data();
  }
  snd_pcm_sframes_t written = alsa.lib->snd_pcm_writei(alsa.pcm, data, frames);
  if (written == -EAGAIN) {
    written = 0;
  }
  const ma_uint64 taken = written > 0 ? static_cast<ma_uint64>(written) : 0;
  if (taken < frames) {
    // What the card did not take was never heard: it is mixed again later.
    take_back_mix(output.history, output.history.mixed - (frames - taken));
  }
  return written;
}

snd_pcm_sframes_t write_frames(AlsaPcm& alsa, ma_uint64 frames) {
  mix_piece(alsa, frames);
  return write_piece(alsa, 0, frames);
}

// The PCM failed to take or tell something: an underrun is recovered from
// (a stalled player whose queue ran dry plays on), anything else fails the
// output. Returns whether the PCM can be used still.
bool recover(AlsaPcm& alsa, long error) {
  if (error == -EPIPE || error == -ESTRPIPE) {
    if (alsa.lib->snd_pcm_recover(alsa.pcm, static_cast<int>(error), 1) >= 0) {
      return true;
    }
  }
  fail(alsa);
  return false;
}

// How much top_up may write, and whether the card runs.
struct Room {
  ma_uint64 frames = 0;
  bool running = false;
};

// The card's room: all of it while a sound plays, once nothing plays only
// the rest of a tail of silence; none while the PCM failed, or has stopped
// with nothing to play (closed a while after). With the PCM and the mix
// held.
std::optional<Room> room_to_fill(AlsaPcm& alsa) {
  const AlsaLibrary& lib = *alsa.lib;
  SoundOutput& output = *alsa.output;
  snd_pcm_sframes_t avail = lib.snd_pcm_avail(alsa.pcm);
  if (avail < 0) {
    // An underrun: after a stall, or once the tail of silence played out.
    if (!recover(alsa, avail)) {
      return std::nullopt;
    }
    avail = lib.snd_pcm_avail(alsa.pcm);
    if (avail < 0) {
      fail(alsa);
      return std::nullopt;
    }
  }
  Room room{static_cast<ma_uint64>(avail), lib.snd_pcm_state(alsa.pcm) == SND_PCM_STATE_RUNNING};
  if (any_sound_playing(output.history)) {
    alsa.silence_written = 0;
    alsa.stopped_since.reset();
    return room;
  }
  if (!room.running) {
    const auto now = std::chrono::steady_clock::now();
    if (!alsa.stopped_since) {
      alsa.stopped_since = now;
    } else if (now - *alsa.stopped_since >= kCloseAfter) {
      close_pcm(alsa);
    }
    return std::nullopt;
  }
  const ma_uint64 tail = 2 * alsa.period_frames + frames_in(output, kGuardMilliseconds);
  room.frames =
      std::min(room.frames, tail > alsa.silence_written ? tail - alsa.silence_written : 0);
  return room;
}

// Fills the card's buffer from the mix, starting a PCM that is prepared;
// once nothing plays, queues a tail of silence, stops the PCM when the card
// has played out, and closes it a while later. With the PCM and the mix
// held.
void top_up(AlsaPcm& alsa) {
  const std::optional<Room> room = room_to_fill(alsa);
  if (!room) {
    return;
  }
  SoundOutput& output = *alsa.output;
  bool started = room->running;
  const ma_uint64 first =
      started ? room->frames : std::min(room->frames, frames_in(output, kStartMilliseconds));
  ma_uint64 left = room->frames;
  while (left > 0) {
    const ma_uint64 piece = std::min<ma_uint64>({left, kMostFramesAtOnce, started ? left : first});
    const bool silent = !any_sound_playing(output.history);
    const snd_pcm_sframes_t written = write_frames(alsa, piece);
    if (written < 0) {
      recover(alsa, written);
      return;
    }
    if (written == 0) {
      break;
    }
    if (silent) {
      alsa.silence_written += static_cast<ma_uint64>(written);
    }
    left -= static_cast<ma_uint64>(written);
    if (!started) {
      if (const int error = alsa.lib->snd_pcm_start(alsa.pcm); error < 0) {
        recover(alsa, error);
        return;
      }
      started = true;
    }
  }
}

std::chrono::milliseconds writer_wake(const AlsaPcm& alsa) {
  const auto held = std::chrono::milliseconds(alsa.buffer_frames * 1000 /
                                              std::max<ma_uint32>(alsa.output->sample_rate, 1));
  return std::clamp(held / 15, kShortestWriterWake, kLongestWriterWake);
}

void run_writer(AlsaPcm& alsa, std::stop_token stop) {
  std::unique_lock lock(alsa.mutex);
  while (!stop.stop_requested()) {
    if (alsa.pcm == nullptr || alsa.failed) {
      // Closed until a change opens the PCM again.
      alsa.wake.wait(lock, stop, [&alsa] { return alsa.pcm != nullptr && !alsa.failed; });
      continue;
    }
    {
      const std::lock_guard mix(alsa.output->mix_mutex);
      top_up(alsa);
    }
    // A stopped PCM needs nothing until a change, or until it is closed.
    const auto wait = alsa.stopped_since
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(kCloseAfter)
                          : writer_wake(alsa);
    alsa.wake.wait_for(lock, stop, wait, [&alsa] { return alsa.wanted; });
    alsa.wanted = false;
  }
}

std::vector<BackendFailure> start_alsa(SoundOutput& output) {
  AlsaPcm& alsa = *output.alsa;
  alsa.writer = std::jthread([&alsa](std::stop_token stop) { run_writer(alsa, std::move(stop)); });
  return {};
}

// Nothing plays on the card (an underrun's rest, or it never started), or
// the device cannot rewind: what it holds is dropped unheard,
// and the mix goes back to the first frame not heard. That is what the device's delay
// says just before the drop: it counts what a driver knows the card has
// taken but not played yet as well, which the drop throws away with the
// rest; `queued`, what the buffer held a moment before, serves where the
// device tells no delay. With the PCM and the mix held.
void change_dropped(AlsaPcm& alsa, ma_uint64 queued) {
  MixHistory& history = alsa.output->history;
  if (snd_pcm_sframes_t delay = 0; alsa.lib->snd_pcm_delay(alsa.pcm, &delay) == 0 && delay >= 0) {
    queued = static_cast<ma_uint64>(delay);
  }
  alsa.lib->snd_pcm_drop(alsa.pcm);
  alsa.lib->snd_pcm_prepare(alsa.pcm);
  take_back_mix(history, history.mixed - std::min(history.mixed, queued));
}

// The card plays on through the change: the sounds go back to the frame it
// will reach a guard from now, the first piece of the new mix is made, and
// only then is the card rewound to that frame and given the piece, so that
// it never runs dry while the work is done, however slow the machine. What
// it could not give back (it played on meanwhile) is left out of the piece.
// With the PCM and the mix held.
void change_in_place(AlsaPcm& alsa, ma_uint64 queued) {
  const AlsaLibrary& lib = *alsa.lib;
  SoundOutput& output = *alsa.output;
  MixHistory& history = output.history;
  const ma_uint64 frame =
      in_place_frame(history, history.mixed - queued, frames_in(output, kGuardMilliseconds));
  const ma_uint64 back = history.mixed - frame;
  take_back_mix(history, frame);
  if (back == 0) {
    return;
  }
  const ma_uint64 piece = std::min(back, frames_in(output, kFirstPieceMilliseconds));
  mix_piece(alsa, piece);
  ma_uint64 rewound = 0;
  if (const snd_pcm_sframes_t rewindable = lib.snd_pcm_rewindable(alsa.pcm); rewindable > 0) {
    const auto wanted = static_cast<snd_pcm_uframes_t>(
        std::min<ma_uint64>(back, static_cast<ma_uint64>(rewindable)));
    if (const snd_pcm_sframes_t done = lib.snd_pcm_rewind(alsa.pcm, wanted); done > 0) {
      rewound = static_cast<ma_uint64>(done);
    }
  }
  // The frames of the new mix that the card still holds from the old one.
  ma_uint64 kept = back - rewound;
  if (kept < piece) {
    write_piece(alsa, kept, piece - kept);  // the writer sees to a failure
    return;
  }
  for (kept -= piece; kept > 0;) {
    const ma_uint64 skip = std::min(kept, kMostFramesAtOnce);
    mix_piece(alsa, skip);
    kept -= skip;
  }
}

// What the PCM tells the change policy of itself, and how much of the mix it
// holds still. With the PCM and the mix held.
OutputQueue queue_of(const AlsaPcm& alsa, ma_uint64& queued) {
  const AlsaLibrary& lib = *alsa.lib;
  const snd_pcm_sframes_t avail = lib.snd_pcm_avail(alsa.pcm);
  queued = 0;
  if (avail >= 0) {
    const auto free = std::min<ma_uint64>(alsa.buffer_frames, static_cast<ma_uint64>(avail));
    queued = std::min(alsa.output->history.mixed, alsa.buffer_frames - free);
  }
  return {.running = avail >= 0 && lib.snd_pcm_state(alsa.pcm) == SND_PCM_STATE_RUNNING,
          .can_write_over = alsa.can_rewind};
}

// Makes what changed heard: a sound started, stopped or rewound, or with
// `gain_changed` the engine's master volume.
void make_change_heard(SoundOutput& output, bool gain_changed) {
  AlsaPcm& alsa = *output.alsa;
  const std::lock_guard lock(alsa.mutex);
  if (alsa.failed) {
    return;
  }
  const std::lock_guard mix(output.mix_mutex);
  MixHistory& history = output.history;
  if (alsa.pcm == nullptr) {
    // Closed: nothing is queued; an action's rewind is made here.
    take_back_mix(history, history.mixed);
    if (!any_sound_playing(history)) {
      return;
    }
    if (open_pcm(alsa) < 0) {
      fail(alsa);
      return;
    }
  } else {
    ma_uint64 queued = 0;
    const Change change = change_needed(history, queue_of(alsa, queued), gain_changed);
    if (change == Change::none) {
      return;
    }
    if (change == Change::restart) {
      change_dropped(alsa, queued);
    } else {
      change_in_place(alsa, queued);
    }
    alsa.silence_written = 0;
  }
  top_up(alsa);
  alsa.wanted = true;
  alsa.wake.notify_all();
}

void alsa_mix_changed(SoundOutput& output) {
  make_change_heard(output, false);
}

void alsa_level_changed(SoundOutput& output) {
  make_change_heard(output, true);
}

void close_alsa(SoundOutput& output) {
  output.alsa.reset();
}

constexpr OutputKind kAlsaOutput{start_alsa, alsa_mix_changed, alsa_level_changed, close_alsa};

ma_result result_of(int error) {
  switch (error) {
    case -EBUSY:
      return MA_BUSY;
    case -ENOENT:
    case -ENODEV:
    case -ENXIO:
      return MA_NO_DEVICE;
    case -EINVAL:
      return MA_FORMAT_NOT_SUPPORTED;
    default:
      return MA_ERROR;
  }
}

}  // namespace

// The writer stops before the PCM closes.
void AlsaPcmRelease::operator()(AlsaPcm* alsa) const {
  if (alsa->writer.joinable()) {
    alsa->writer.request_stop();
    alsa->writer.join();
  }
  {
    const std::lock_guard lock(alsa->mutex);
    close_pcm(*alsa);
  }
  delete alsa;
}

std::vector<BackendFailure> open_alsa_output(SoundOutput& output) {
  const AlsaLibrary* lib = alsa_library();
  if (lib == nullptr) {
    return {{ma_backend_alsa, MA_NO_BACKEND, true}};
  }
  std::unique_ptr<AlsaPcm, AlsaPcmRelease> alsa(new AlsaPcm);
  alsa->lib = lib;
  alsa->output = &output;
  if (const int error = open_pcm(*alsa); error < 0) {
    return {{ma_backend_alsa, result_of(error), false, lib->snd_strerror(error)}};
  }
  output.alsa = std::move(alsa);
  output.kind = &kAlsaOutput;
  return {};
}
