#include <algorithm>
#include <cstring>
#include <optional>

#include <pulse/pulseaudio.h>

#include "output/change_policy.hpp"
#include "output/output_state.hpp"
#include "output/pulse_library.hpp"

// The PulseAudio output: one playback stream, on PulseAudio or on PipeWire's
// PulseAudio server, as the players people already use on desktops have it.
// The stream keeps a deep queue at the server, so that a stalled player
// loses nothing; a change to the mix takes back what is queued (cork, learn
// how far the server has played, flush), brings the sounds back to that
// frame and mixes again, so that it is heard at once; the master volume is
// the engine's, and a step takes back and mixes again as any change does,
// the stream staying at full; and with nothing to play the stream is
// corked, so the server's sink can sleep.

namespace {

// What the server holds before it plays again after running dry (its
// prebuffer).
constexpr ma_uint32 kFirstMilliseconds = 40;
// What is queued before a corked stream starts again: a server that gets
// little CPU on a busy machine reads the rest of the queue late, and with
// only the first piece queued the song broke up in its first half second.
constexpr ma_uint32 kStartMilliseconds = 300;
// How much the server asks for at a time: fewer, larger writes cost the
// server less.
constexpr ma_uint32 kRequestMilliseconds = 100;
// How far ahead of the frame the sink is playing a change is written, when
// a sound plays on through it: room for the server to take the change in
// before the sink plays there, and for the sink's own safeguard (1.33 ms
// on a card). Written closer than the sink can take back, the change is
// heard from where it can, on the same frames: later, never broken. On the
// virtual machine's card a volume step is heard 8 to 10 ms after the key,
// cmus's 5 ms.
constexpr ma_uint32 kGuardMilliseconds = 5;
// PipeWire's server reads a whole cycle of the graph ahead of what plays,
// and says how far it has read only as of its last cycle: a change to the
// sounds written closer to that than a cycle may land where it has read
// already, and be lost. Its cycles for a stream asking for 100 ms at a time
// are up to about 46 ms. A new level alone is written from the frame the
// server says it has read: where it has read on past that, the level
// changes where its reading goes on, on the same frames of the same sounds,
// with nothing lost or repeated, and no later than its next cycle.
constexpr ma_uint32 kPipeWireAheadMilliseconds = 60;
// The most written at once: pa_stream_begin_write gives no more than one of
// libpulse's blocks, 64 KiB less a header (8,184 frames of two channels of
// 32-bit floats).
constexpr ma_uint64 kMostFramesInOneWrite = 8192;

}  // namespace

// What the stream is doing: each change of the mix moves it on.
enum class StreamState {
  // Written as the server asks.
  playing,
  // Nothing more to mix: what is queued plays out, then the stream rests.
  draining,
  // Corked with nothing queued: the server's sink may sleep.
  resting,
  // Stopped with its queue kept, corked at `held_frame`: Play on the same
  // song uncorks it, and it goes on from that frame with nothing to mix
  // first.
  held,
};

struct PulseStream {
  const PulseLibrary* pa = nullptr;
  SoundOutput* output = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::size_t frame_bytes = 0;
  StreamState state = StreamState::resting;
  // Where a held stream was corked: the frame the server had played.
  ma_uint64 held_frame = 0;
  // A change is being made: the main loop runs while it waits for the
  // server, and must write nothing in the meantime.
  bool changing = false;
  // The context and the stream worked once: a failure after that is news
  // for the keeper.
  bool ready = false;
  // What the server told of its default sink.
  std::string sink_name;
  pa_sample_spec sink_spec{};
  // The server is PipeWire's, which never rewinds what it has read.
  bool pipewire = false;
  bool info_done = false;
};

namespace {

std::size_t bytes_for(const PulseStream& pulse, ma_uint32 milliseconds) {
  return static_cast<std::size_t>(frames_in(*pulse.output, milliseconds)) * pulse.frame_bytes;
}

// Corked, with nothing to play: resting, or held.
bool is_corked(const PulseStream& pulse) {
  return pulse.state == StreamState::resting || pulse.state == StreamState::held;
}

void signal_loop(PulseStream& pulse) {
  pulse.pa->pa_threaded_mainloop_signal(pulse.loop, 0);
}

bool context_good(const PulseStream& pulse) {
  return pulse.pa->pa_context_get_state(pulse.context) == PA_CONTEXT_READY;
}

bool stream_good(const PulseStream& pulse) {
  return pulse.stream != nullptr && context_good(pulse) &&
         pulse.pa->pa_stream_get_state(pulse.stream) == PA_STREAM_READY;
}

void on_context_state(pa_context* /*context*/, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  const pa_context_state_t state = pulse.pa->pa_context_get_state(pulse.context);
  if (pulse.ready && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) {
    wake_output_keeper(*pulse.output, true);
  }
  signal_loop(pulse);
}

void on_stream_state(pa_stream* stream, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  const pa_stream_state_t state = pulse.pa->pa_stream_get_state(stream);
  if (pulse.ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    wake_output_keeper(*pulse.output, true);
  }
  signal_loop(pulse);
}

void on_done(pa_stream* /*stream*/, int /*success*/, void* user) {
  signal_loop(*static_cast<PulseStream*>(user));
}

// Waits, with the main loop locked, until the server has answered `operation`
// or the connection is gone.
void wait_for(PulseStream& pulse, pa_operation* operation) {
  if (operation == nullptr) {
    return;
  }
  while (pulse.pa->pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
         context_good(pulse)) {
    pulse.pa->pa_threaded_mainloop_wait(pulse.loop);
  }
  pulse.pa->pa_operation_unref(operation);
}

void forget(PulseStream& pulse, pa_operation* operation) {
  if (operation != nullptr) {
    pulse.pa->pa_operation_unref(operation);
  }
}

void on_drained(pa_stream* stream, int /*success*/, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  if (pulse.state != StreamState::draining) {
    return;  // a change came first
  }
  pulse.state = StreamState::resting;
  forget(pulse, pulse.pa->pa_stream_cork(stream, 1, nullptr, nullptr));
}

// Mixes at most `frames` frames (as many as one of libpulse's blocks holds)
// into the stream's own buffer and writes them at `offset` as `seek` says;
// returns how many it wrote, 0 when the stream took none. With the main
// loop locked and the mix held.
ma_uint32 write_piece(PulseStream& pulse,
                      ma_uint64 frames,
                      std::int64_t offset,
                      pa_seek_mode_t seek) {
  SoundOutput& output = *pulse.output;
  void* data = nullptr;
  std::size_t size = static_cast<std::size_t>(std::min<ma_uint64>(frames, kMostFramesInOneWrite)) *
                     pulse.frame_bytes;
  if (pulse.pa->pa_stream_begin_write(pulse.stream, &data, &size) < 0 || data == nullptr) {
    return 0;
  }
  const auto written = static_cast<ma_uint32>(size / pulse.frame_bytes);
  if (written > 0) {
    mix_frames(output.history, *output.engine, static_cast<float*>(data), written);
    pulse.pa->pa_stream_write(pulse.stream, data, written * pulse.frame_bytes, nullptr, offset,
                              seek);
  }
  return written;
}

// Mixes and writes up to `bytes`, with the main loop locked; once nothing
// plays, lets what is queued play out and rests.
void write_mix(PulseStream& pulse, std::size_t bytes) {
  SoundOutput& output = *pulse.output;
  const std::lock_guard lock(output.mix_mutex);
  while (bytes >= pulse.frame_bytes) {
    if (!any_sound_playing(output.history)) {
      if (pulse.state != StreamState::draining) {
        pulse.state = StreamState::draining;
        forget(pulse, pulse.pa->pa_stream_drain(pulse.stream, on_drained, &pulse));
      }
      return;
    }
    const ma_uint32 frames =
        write_piece(pulse, std::min<ma_uint64>(bytes / pulse.frame_bytes, kMostFramesAtOnce), 0,
                    PA_SEEK_RELATIVE);
    if (frames == 0) {
      return;
    }
    bytes -= frames * pulse.frame_bytes;
  }
}

void on_writable(pa_stream* /*stream*/, std::size_t bytes, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  if (pulse.state == StreamState::playing && !pulse.changing && pulse.output->engine != nullptr) {
    write_mix(pulse, bytes);
  }
}

// Lets go of the stream, the context and the main loop, in that order.
void disconnect(PulseStream& pulse) {
  const PulseLibrary& pa = *pulse.pa;
  if (pulse.loop == nullptr) {
    return;
  }
  pa.pa_threaded_mainloop_lock(pulse.loop);
  if (pulse.stream != nullptr) {
    pa.pa_stream_set_write_callback(pulse.stream, nullptr, nullptr);
    pa.pa_stream_set_state_callback(pulse.stream, nullptr, nullptr);
    pa.pa_stream_disconnect(pulse.stream);
    pa.pa_stream_unref(pulse.stream);
  }
  if (pulse.context != nullptr) {
    pa.pa_context_set_state_callback(pulse.context, nullptr, nullptr);
    pa.pa_context_disconnect(pulse.context);
    pa.pa_context_unref(pulse.context);
  }
  pa.pa_threaded_mainloop_unlock(pulse.loop);
  pa.pa_threaded_mainloop_stop(pulse.loop);
  pa.pa_threaded_mainloop_free(pulse.loop);
}

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  if (info != nullptr) {
    pulse.sink_spec = info->sample_spec;
    if (info->default_sink_name != nullptr) {
      pulse.sink_name = info->default_sink_name;
    }
    pulse.pipewire = info->server_name != nullptr && std::strstr(info->server_name, "PipeWire");
  }
  pulse.info_done = true;
  signal_loop(pulse);
}

void on_sink_info(pa_context* /*context*/, const pa_sink_info* info, int eol, void* user) {
  auto& pulse = *static_cast<PulseStream*>(user);
  if (eol == 0 && info != nullptr) {
    pulse.sink_spec = info->sample_spec;
  }
  if (eol != 0) {
    pulse.info_done = true;
  }
  signal_loop(pulse);
}

// Learns which server this is and the default sink's own format (the
// server's default format may differ from it: then the server would convert
// the stream, less cleanly than the songs' own conversion).
void read_default_sink(PulseStream& pulse) {
  pulse.info_done = false;
  forget(pulse, pulse.pa->pa_context_get_server_info(pulse.context, on_server_info, &pulse));
  while (!pulse.info_done && context_good(pulse)) {
    pulse.pa->pa_threaded_mainloop_wait(pulse.loop);
  }
  if (pulse.sink_name.empty()) {
    return;
  }
  pulse.info_done = false;
  forget(pulse, pulse.pa->pa_context_get_sink_info_by_name(pulse.context, pulse.sink_name.c_str(),
                                                           on_sink_info, &pulse));
  while (!pulse.info_done && context_good(pulse)) {
    pulse.pa->pa_threaded_mainloop_wait(pulse.loop);
  }
}

std::vector<BackendFailure> start_pulse(SoundOutput& output) {
  PulseStream& pulse = *output.pulse;
  pulse.pa->pa_threaded_mainloop_lock(pulse.loop);
  {
    // A new stream counts its frames from nought.
    const std::lock_guard lock(output.mix_mutex);
    output.history.mixed = 0;
    output.history.marks.clear();
  }
  pulse.state = StreamState::resting;
  pulse.pa->pa_threaded_mainloop_unlock(pulse.loop);
  return {};
}

// Mixes again from `frame` and writes it there, over what was queued from
// that frame on: the server gives the sink what changed. `read` is how far
// the server had read the stream.
void write_again_from(PulseStream& pulse, ma_uint64 frame, ma_uint64 read) {
  SoundOutput& output = *pulse.output;
  const std::lock_guard lock(output.mix_mutex);
  const ma_uint64 queued_end = output.history.mixed;
  take_back_mix(output.history, frame);
  // The first piece goes where the take-back put the mix, and reaches well
  // past what the server had read, so that the sink takes back once: on a
  // card that PulseAudio schedules by its timer, a second take-back while
  // the first was being played skipped or repeated frames where it began
  // (on the virtual machine's card, 45 to 60 ms after the change). The rest
  // follow it over what was queued, where the server has not read yet.
  const auto at = static_cast<std::int64_t>(output.history.mixed * pulse.frame_bytes);
  const ma_uint64 behind = read > output.history.mixed ? read - output.history.mixed : 0;
  ma_uint32 written = write_piece(pulse, behind + kMostFramesAtOnce, at, PA_SEEK_ABSOLUTE);
  while (written > 0 && output.history.mixed < queued_end) {
    written = write_piece(pulse, std::min(queued_end - output.history.mixed, kMostFramesAtOnce), 0,
                          PA_SEEK_RELATIVE);
  }
}

// A sound plays on through the change: what is queued is written again in
// place, the stream never stopping, from a little after the frame the sink
// is playing (PulseAudio's sink takes back what it held of it, and mixes
// again; PipeWire's server plays on from its next cycle). `level_only`:
// nothing changed but the master volume.
void change_in_place(PulseStream& pulse, bool level_only) {
  const PulseLibrary& pa = *pulse.pa;
  wait_for(pulse, pa.pa_stream_update_timing_info(pulse.stream, on_done, &pulse));
  const pa_timing_info* timing = pa.pa_stream_get_timing_info(pulse.stream);
  ma_uint64 frame = pulse.output->history.mixed;
  ma_uint64 read = 0;
  if (timing != nullptr && timing->read_index >= 0) {
    read = static_cast<ma_uint64>(timing->read_index) / pulse.frame_bytes;
    const ma_uint64 in_sink = timing->sink_usec * pulse.output->sample_rate / 1000000;
    const ma_uint32 ahead = pulse.pipewire ? kPipeWireAheadMilliseconds : kGuardMilliseconds;
    const ma_uint64 guard = frames_in(*pulse.output, ahead);
    frame = pulse.pipewire && level_only
                ? in_place_frame(pulse.output->history, read, 0)
                : in_place_frame(pulse.output->history, read - std::min(read, in_sink), guard);
  }
  write_again_from(pulse, frame, read);
}

// Whether Stop may keep the queue: not while what is queued plays out.
bool may_hold(const PulseStream& pulse) {
  return pulse.state != StreamState::draining && may_hold_queue(pulse.output->history);
}

// Corks a stream that plays, and learns how far the server had played it:
// after Stop the queue is kept there where it may be, and the stream is
// held; otherwise it is flushed, and that frame returned.
std::optional<ma_uint64> cork_playing(PulseStream& pulse) {
  SoundOutput& output = *pulse.output;
  const PulseLibrary& pa = *pulse.pa;
  bool hold = false;
  {
    const std::lock_guard lock(output.mix_mutex);
    hold = may_hold(pulse);
  }
  pulse.state = StreamState::resting;
  wait_for(pulse, pa.pa_stream_cork(pulse.stream, 1, on_done, &pulse));
  wait_for(pulse, pa.pa_stream_update_timing_info(pulse.stream, on_done, &pulse));
  ma_uint64 heard = output.history.mixed;
  if (const pa_timing_info* timing = pa.pa_stream_get_timing_info(pulse.stream);
      timing != nullptr && timing->read_index >= 0) {
    heard = static_cast<ma_uint64>(timing->read_index) / pulse.frame_bytes;
  }
  if (hold && heard < output.history.mixed) {
    pulse.state = StreamState::held;
    pulse.held_frame = heard;
    return std::nullopt;
  }
  wait_for(pulse, pa.pa_stream_flush(pulse.stream, on_done, &pulse));
  return heard;
}

// Nothing plays on through the change: the stream is corked, which
// PulseAudio's sink answers by giving back what it held. After Stop the
// queue is kept, for Play to go on with; after anything else it is flushed,
// and the mix starts again from the frame the server had played.
void change_corked(PulseStream& pulse) {
  SoundOutput& output = *pulse.output;
  const PulseLibrary& pa = *pulse.pa;
  ma_uint64 heard = output.history.mixed;
  if (pulse.state == StreamState::held) {
    pulse.state = StreamState::resting;
    heard = pulse.held_frame;
    wait_for(pulse, pa.pa_stream_flush(pulse.stream, on_done, &pulse));
  } else if (!is_corked(pulse)) {
    // A resting stream has nothing queued: Stop flushed it, or it played
    // out.
    const std::optional<ma_uint64> flushed_at = cork_playing(pulse);
    if (!flushed_at) {
      return;
    }
    heard = *flushed_at;
  }
  bool playing = false;
  {
    const std::lock_guard lock(output.mix_mutex);
    take_back_mix(output.history, heard);
    playing = any_sound_playing(output.history);
  }
  pulse.state = playing ? StreamState::playing : StreamState::resting;
  if (playing) {
    write_mix(pulse, bytes_for(pulse, kStartMilliseconds));
    forget(pulse, pa.pa_stream_cork(pulse.stream, 0, nullptr, nullptr));
  }
}

// What the stream tells the change policy of itself.
OutputQueue queue_of(const PulseStream& pulse) {
  return {.running = !is_corked(pulse),
          .can_write_over = true,
          .can_cork = true,
          .held = pulse.state == StreamState::held};
}

// Makes what changed heard: a sound started, stopped or rewound, or with
// `gain_changed` the engine's master volume.
void make_change_heard(SoundOutput& output, bool gain_changed) {
  PulseStream& pulse = *output.pulse;
  const PulseLibrary& pa = *pulse.pa;
  pa.pa_threaded_mainloop_lock(pulse.loop);
  if (!stream_good(pulse)) {
    pa.pa_threaded_mainloop_unlock(pulse.loop);
    return;
  }
  Change change = Change::none;
  {
    const std::lock_guard lock(output.mix_mutex);
    change = change_needed(output.history, queue_of(pulse), gain_changed);
  }
  if (change == Change::resume) {
    pulse.state = StreamState::playing;
    forget(pulse, pa.pa_stream_cork(pulse.stream, 0, nullptr, nullptr));
  } else if (change != Change::none) {
    // The main loop runs while a change waits on the server; the write
    // requests it answers then must write nothing.
    pulse.changing = true;
    if (change == Change::restart) {
      change_corked(pulse);
    } else {
      // The take-back brings back a song whose end was still queued; it
      // drains again once mixed to its end.
      pulse.state = StreamState::playing;
      change_in_place(pulse, change == Change::level);
    }
    pulse.changing = false;
    // The rest of the queue follows as the server asks for it; what it asks
    // for now is asked at once.
    if (!is_corked(pulse)) {
      if (const std::size_t writable = pa.pa_stream_writable_size(pulse.stream);
          writable != static_cast<std::size_t>(-1) && writable > 0) {
        write_mix(pulse, writable);
      }
    }
  }
  pa.pa_threaded_mainloop_unlock(pulse.loop);
}

void pulse_mix_changed(SoundOutput& output) {
  make_change_heard(output, false);
}

void pulse_level_changed(SoundOutput& output) {
  make_change_heard(output, true);
}

void close_pulse(SoundOutput& output) {
  PulseStream& pulse = *output.pulse;
  // The main loop may be writing, and moving the stream on, till it stops.
  pulse.pa->pa_threaded_mainloop_lock(pulse.loop);
  if (pulse.state == StreamState::held) {
    // The held queue goes with the stream: the songs are put back at the
    // frame that was heard, for the next output to go on from.
    const std::lock_guard lock(output.mix_mutex);
    take_back_mix(output.history, pulse.held_frame);
  }
  pulse.pa->pa_threaded_mainloop_unlock(pulse.loop);
  output.pulse.reset();
}

constexpr OutputKind kPulseOutput{start_pulse, pulse_mix_changed, pulse_level_changed, close_pulse};

// libpulse's own words for the context's last failure; empty where it
// noted none (a main loop that would not start), for miniaudio's words to
// serve.
std::string failure_reason(const PulseStream& pulse) {
  const int error = pulse.pa->pa_context_errno(pulse.context);
  return error == PA_OK ? std::string() : pulse.pa->pa_strerror(error);
}

// Connects the context to the user's server and waits until it is ready,
// with the main loop locked.
bool connect_context(PulseStream& pulse) {
  const PulseLibrary& pa = *pulse.pa;
  pa.pa_context_set_state_callback(pulse.context, on_context_state, &pulse);
  // No server of its own: a desktop's sound server is the user's business.
  if (pa.pa_context_connect(pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa.pa_threaded_mainloop_start(pulse.loop) < 0) {
    return false;
  }
  while (true) {
    const pa_context_state_t state = pa.pa_context_get_state(pulse.context);
    if (state == PA_CONTEXT_READY) {
      return true;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return false;
    }
    pa.pa_threaded_mainloop_wait(pulse.loop);
  }
}

// A deep queue, set by the player rather than adjusted by the server, which
// would keep most of it in the sink where a change cannot reach.
pa_buffer_attr queue_asked_for(const PulseStream& pulse) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(bytes_for(pulse, kQueueMilliseconds));
  attr.prebuf = static_cast<std::uint32_t>(bytes_for(pulse, kFirstMilliseconds));
  attr.minreq = static_cast<std::uint32_t>(bytes_for(pulse, kRequestMilliseconds));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  return attr;
}

// Waits until the server has the stream, with the main loop locked.
bool wait_for_stream(PulseStream& pulse) {
  const PulseLibrary& pa = *pulse.pa;
  while (true) {
    const pa_stream_state_t state = pa.pa_stream_get_state(pulse.stream);
    if (state == PA_STREAM_READY) {
      return true;
    }
    if (!PA_STREAM_IS_GOOD(state) || !context_good(pulse)) {
      return false;
    }
    pa.pa_threaded_mainloop_wait(pulse.loop);
  }
}

// Makes the stream, in the output's format, corked, and waits until the
// server has it, with the main loop locked.
bool connect_stream(PulseStream& pulse) {
  const PulseLibrary& pa = *pulse.pa;
  const SoundOutput& output = *pulse.output;
  pulse.frame_bytes = output.channels * sizeof(float);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, output.sample_rate,
                            static_cast<std::uint8_t>(output.channels)};
  if (spec.rate == 0 || spec.channels == 0 || spec.channels > PA_CHANNELS_MAX) {
    return false;
  }
  pa_channel_map map;
  pa.pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
  pulse.stream = pa.pa_stream_new(pulse.context, "songdeck", &spec, &map);
  if (pulse.stream == nullptr) {
    return false;
  }
  pa.pa_stream_set_state_callback(pulse.stream, on_stream_state, &pulse);
  pa.pa_stream_set_write_callback(pulse.stream, on_writable, &pulse);
  const pa_buffer_attr attr = queue_asked_for(pulse);
  // The engine carries the panel's volume; the stream plays at full, so
  // that a volume the server remembers of an earlier run does not scale
  // it again; relative to the sink, so that a sink with flat volumes
  // keeps its own.
  pa_cvolume volume;
  pa.pa_cvolume_set(&volume, spec.channels, PA_VOLUME_NORM);
  // Early requests: the server asks the sink for a latency of one request
  // (100 ms) and keeps the rest of the queue itself. Without them it asks
  // for the queue less two requests, 800 ms, which a card driven by
  // PulseAudio's timer-based scheduling (every real card) takes into its
  // own buffer at once: Play's first 300 ms went straight into the card,
  // the stream underran at once, and again after every later write, so
  // the song broke up and fell silent (a null sink never holds that much).
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_RELATIVE_VOLUME | PA_STREAM_EARLY_REQUESTS);
  if (pa.pa_stream_connect_playback(pulse.stream, nullptr, &attr, flags, &volume, nullptr) < 0) {
    return false;
  }
  return wait_for_stream(pulse);
}

}  // namespace

void PulseStreamRelease::operator()(PulseStream* pulse) const {
  disconnect(*pulse);
  delete pulse;
}

std::vector<BackendFailure> open_pulse_output(SoundOutput& output) {
  const PulseLibrary* pa = pulse_library();
  if (pa == nullptr) {
    return {{ma_backend_pulseaudio, MA_NO_BACKEND, true}};
  }
  std::unique_ptr<PulseStream, PulseStreamRelease> pulse(new PulseStream);
  pulse->pa = pa;
  pulse->output = &output;
  pulse->loop = pa->pa_threaded_mainloop_new();
  if (pulse->loop == nullptr) {
    return {{ma_backend_pulseaudio, MA_OUT_OF_MEMORY, true}};
  }
  pulse->context = pa->pa_context_new(pa->pa_threaded_mainloop_get_api(pulse->loop), "songdeck");
  if (pulse->context == nullptr) {
    return {{ma_backend_pulseaudio, MA_OUT_OF_MEMORY, true}};
  }
  pa->pa_threaded_mainloop_lock(pulse->loop);
  if (!connect_context(*pulse)) {
    std::string reason = failure_reason(*pulse);
    pa->pa_threaded_mainloop_unlock(pulse->loop);
    return {{ma_backend_pulseaudio, MA_FAILED_TO_INIT_BACKEND, true, std::move(reason)}};
  }
  read_default_sink(*pulse);
  if (output.channels == 0 || output.sample_rate == 0) {
    output.channels = std::clamp<ma_uint32>(pulse->sink_spec.channels, 1, MA_MAX_CHANNELS);
    output.sample_rate = pulse->sink_spec.rate;
  }
  const bool started = connect_stream(*pulse);
  pulse->ready = started;
  std::string reason = started ? std::string() : failure_reason(*pulse);
  pa->pa_threaded_mainloop_unlock(pulse->loop);
  if (!started) {
    return {{ma_backend_pulseaudio, MA_ERROR, false, std::move(reason)}};
  }
  output.pulse = std::move(pulse);
  output.kind = &kPulseOutput;
  return {};
}
