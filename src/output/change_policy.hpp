#pragma once

#include <miniaudio.h>

#include "output/mix_history.hpp"

// How a change to the mix is made heard, decided once for every output that
// keeps a queue (the PulseAudio stream, the ALSA PCM) from what the output
// tells of itself; each output then only makes the calls of its own library
// that the decision names.

// What an output tells of its queue when the mix changes.
struct OutputQueue {
  // It is playing what it holds: neither corked nor stopped.
  bool running = false;
  // What it holds can be written over while it plays: a sound server's
  // stream, or a card's own device, which rewinds.
  bool can_write_over = false;
  // It can stop at once with what it holds kept, to go on with or let go
  // of: a sound server's stream, corked. A card's PCM can only drop what it
  // holds.
  bool can_cork = false;
  // Stop kept its queue (a corked stream that was not flushed), for Play on
  // the same song to go on with.
  bool held = false;
};

// How a change is made heard.
enum class Change {
  // Nothing that is heard changed.
  none,
  // Play on the song that Stop held: the queue goes on as it was.
  resume,
  // What is queued is mixed again and written over in place, from a guard
  // after the frame being played (in_place_frame): where a sound plays on
  // through the change, or where nothing does on an output that cannot cork
  // (a card then plays out the silence written, and stops in it). `level`
  // when nothing but the master volume changed, which goes on through what
  // is queued, a song's end still to be heard included.
  in_place,
  level,
  // The output stops (corked, or dropped where it is not running or cannot
  // be written over), what it holds is let go, or kept where Stop may hold
  // it (may_hold_queue), and the mix starts again from the first frame not
  // heard.
  restart,
};

// What a change needs; with the mix held. `gain_changed`: the engine's
// master volume changed.
Change change_needed(const MixHistory& history, const OutputQueue& queue, bool gain_changed);

// Whether Stop may keep what is queued rather than let it go: nothing plays
// now, and what is queued ends nowhere, so that Play on the same song can
// simply go on with it. With the mix held.
bool may_hold_queue(const MixHistory& history);

// The frame an in-place change mixes again from: `guard` frames after the
// one being played, for the output to take the change in before it plays
// there; never past what has been mixed.
ma_uint64 in_place_frame(const MixHistory& history, ma_uint64 playing, ma_uint64 guard);
