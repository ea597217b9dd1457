#pragma once

#include <pulse/pulseaudio.h>

// The functions of libpulse that the PulseAudio output calls.
// clang-format off
#define SONGDECK_PULSE_FUNCTIONS(X) \
  X(pa_threaded_mainloop_new) \
  X(pa_threaded_mainloop_free) \
  X(pa_threaded_mainloop_start) \
  X(pa_threaded_mainloop_stop) \
  X(pa_threaded_mainloop_lock) \
  X(pa_threaded_mainloop_unlock) \
  X(pa_threaded_mainloop_wait) \
  X(pa_threaded_mainloop_signal) \
  X(pa_threaded_mainloop_get_api) \
  X(pa_context_new) \
  X(pa_context_unref) \
  X(pa_context_connect) \
  X(pa_context_errno) \
  X(pa_strerror) \
  X(pa_context_disconnect) \
  X(pa_context_get_state) \
  X(pa_context_set_state_callback) \
  X(pa_context_get_server_info) \
  X(pa_context_get_sink_info_by_name) \
  X(pa_stream_new) \
  X(pa_stream_unref) \
  X(pa_stream_connect_playback) \
  X(pa_stream_disconnect) \
  X(pa_stream_get_state) \
  X(pa_stream_set_state_callback) \
  X(pa_stream_set_write_callback) \
  X(pa_stream_begin_write) \
  X(pa_stream_write) \
  X(pa_stream_cork) \
  X(pa_stream_flush) \
  X(pa_stream_update_timing_info) \
  X(pa_stream_get_timing_info) \
  X(pa_stream_drain) \
  X(pa_stream_writable_size) \
  X(pa_operation_get_state) \
  X(pa_operation_unref) \
  X(pa_cvolume_set) \
  X(pa_channel_map_init_extend)
// clang-format on

struct PulseLibrary {
#define SONGDECK_DECLARE(name) decltype(&::name) name = nullptr;
  SONGDECK_PULSE_FUNCTIONS(SONGDECK_DECLARE)
#undef SONGDECK_DECLARE
};

// libpulse, opened when songdeck starts, as miniaudio opens it, so that a
// box with no sound server needs neither it nor the libraries it pulls in;
// null where it or one of its functions is missing.
const PulseLibrary* pulse_library();
