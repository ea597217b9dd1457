#pragma once

#include <deque>
#include <vector>

#include <miniaudio.h>

// The take-back that every output shares: the mix as the output has taken
// it from the engine, marked so that what is still queued can be taken back
// and mixed again, every sound brought back to the frame it was at.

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

// Whether a sound has reached its end in the stretches of the mix still
// marked: the mixer stopped it ahead of what is heard. One that ended
// before them is not in what is queued.
bool mix_ended_in_queue(const MixHistory& history);

// Whether every sound is as the last mix left it, playing or stopped, none
// rewound or started over: what is queued still follows on from the mix as
// it stands, and the next frames mixed follow on from what is queued.
bool mix_resumes_as_mixed(const MixHistory& history);

// Takes the mix back to `frame` (counted as `mixed` is): every sound that was
// playing there goes back to the frame it was at, in its own frames, and
// plays on from it if it had ended since; a stopped one stays stopped. A
// sound with a seek pending (an action rewound it) is left as the action
// left it. The next frames mixed follow on from `frame`.
void take_back_mix(MixHistory& history, ma_uint64 frame);
