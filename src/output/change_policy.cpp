#include <algorithm>

#include "output/change_policy.hpp"

Change change_needed(const MixHistory& history, const OutputQueue& queue, bool gain_changed) {
  if (queue.held && !gain_changed && mix_resumes_as_mixed(history)) {
    return Change::resume;
  }
  // A stopped output with a sound to play must start: after Play, or on a
  // new output while a song plays.
  const bool sounds_changed =
      mix_changed_since(history) || (!queue.running && any_sound_playing(history));
  if (!sounds_changed && !gain_changed) {
    return Change::none;
  }
  if (!queue.running || !queue.can_write_over) {
    return Change::restart;
  }
  if (!sounds_changed) {
    return Change::level;
  }
  // With nothing playing on (Stop; Reset and Play on another song, which
  // begin a sound anew), an output that can cork stops and starts again
  // from the frame heard: a song's first frames are never lost where the
  // sink could not take back all that a write in place reached over
  // (written in place, on the virtual machine's card four Resets in five
  // through PulseAudio with timer-based scheduling lost 10 to 19 of them,
  // three in ten through PipeWire lost 1,215, where its server had read
  // already, and every Reset was heard later), and after Stop it may rest
  // at once. A card cannot cork: it is written over in place, silence and all.
  return mix_goes_on(history) || !queue.can_cork ? Change::in_place : Change::restart;
}

bool may_hold_queue(const MixHistory& history) {
  return !any_sound_playing(history) && !mix_ended_in_queue(history);
}

ma_uint64 in_place_frame(const MixHistory& history, ma_uint64 playing, ma_uint64 guard) {
  return std::min(playing + guard, history.mixed);
}
