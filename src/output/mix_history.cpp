#include <algorithm>
#include <numeric>
#include <optional>

#include "output/miniaudio_private.hpp"
#include "output/mix_history.hpp"

namespace {

// The frame of a sound that the next mix will take: miniaudio reads a sound
// ahead into a small cache of its own, so its data source's cursor is ahead
// of what has been mixed by what the cache still holds.
ma_uint64 mixed_position(ma_sound* sound) {
  if (const std::optional<ma_uint64> seek = pending_seek(sound)) {
    return *seek;
  }
  ma_uint64 cursor = 0;
  ma_data_source_get_cursor_in_pcm_frames(ma_sound_get_data_source(sound), &cursor);
  const ma_uint64 cached = cached_frames(sound);
  return cursor > cached ? cursor - cached : 0;
}

// Reads `frames` frames of the sound's data source into `scratch`; the
// decoders hand out float samples, the engine's format.
ma_result read_frames(ma_data_source* source,
                      ma_uint64 frames,
                      std::vector<float>& scratch,
                      ma_uint64& read) {
  ma_uint32 channels = 0;
  ma_data_source_get_data_format(source, nullptr, &channels, nullptr, nullptr, 0);
  if (channels == 0) {
    return MA_INVALID_DATA;
  }
  scratch.resize(frames * channels);
  return ma_data_source_read_pcm_frames(source, scratch.data(), frames, &read);
}

bool is_sounding(const ma_sound* sound) {
  return ma_sound_is_playing(sound) != MA_FALSE && ma_sound_at_end(sound) == MA_FALSE;
}

// Puts a sound's data source at `frame` as if it had played on to it. A seek
// clears the state of the song's rate conversion, whose output would then
// differ from the music that played on for as long as its filter reaches
// back: a click. So a converted song is taken back further, to a frame
// where its input and output frames line up exactly, and read forward to
// `frame`, which fills the filter as playing on would have.
void place_source(ma_sound* sound, ma_uint64 frame, std::vector<float>& scratch) {
  ma_data_source* source = ma_sound_get_data_source(sound);
  ma_uint32 rate_in = 0;
  ma_uint32 rate_out = 0;
  if (!converted_rates(sound, rate_in, rate_out)) {
    ma_data_source_seek_to_pcm_frame(source, frame);
    return;
  }
  const ma_uint64 step = rate_out / std::gcd(rate_in, rate_out);
  const ma_uint64 fill = rate_out / 10;  // far longer than the filter reaches
  const ma_uint64 start = frame > fill ? (frame - fill) / step * step : 0;
  ma_data_source_seek_to_pcm_frame(source, start);
  for (ma_uint64 left = frame - start; left > 0;) {
    const ma_uint64 chunk = std::min<ma_uint64>(left, 1024);
    ma_uint64 read = 0;
    if (read_frames(source, chunk, scratch, read) != MA_SUCCESS || read == 0) {
      break;
    }
    left -= read;
  }
}

// Brings a sound back to `frame`, so that the next mix gives what playing on
// to it would have given. The sound's cache is from before; its pitch stage
// holds nothing (playback/pitch_stage.cpp).
void seek_as_if_played(ma_sound* sound, ma_uint64 frame, std::vector<float>& scratch) {
  drop_cached_frames(sound);
  place_source(sound, frame, scratch);
  ma_node_set_time(sound, frame);
}

// What the mix leaves each sound as, for the next change to be told from.
void note_states(MixHistory& history) {
  history.playing.resize(history.sounds.size());
  history.ended.resize(history.sounds.size());
  history.stopped.resize(history.sounds.size());
  for (std::size_t i = 0; i < history.sounds.size(); ++i) {
    history.playing[i] = ma_sound_is_playing(history.sounds[i]) != MA_FALSE;
    history.ended[i] = ma_sound_at_end(history.sounds[i]) != MA_FALSE;
    // Started again since an action stopped it.
    history.stopped[i] = history.stopped[i] && !history.playing[i];
  }
}

}  // namespace

void mix_frames(MixHistory& history, ma_engine& engine, float* out, ma_uint32 frames) {
  if (!history.sounds.empty()) {
    MixMark mark{history.mixed, {}};
    mark.sounds.reserve(history.sounds.size());
    for (ma_sound* sound : history.sounds) {
      mark.sounds.push_back({is_sounding(sound), mixed_position(sound)});
    }
    history.marks.push_back(std::move(mark));
    // A mark is needed while the stretch after it may still be taken back.
    while (history.marks.size() > 1 &&
           history.marks[1].frame + history.keep_frames < history.mixed) {
      history.marks.pop_front();
    }
  }
  ma_engine_read_pcm_frames(&engine, out, frames, nullptr);
  history.mixed += frames;
  note_states(history);
}

bool any_sound_playing(const MixHistory& history) {
  return std::any_of(history.sounds.begin(), history.sounds.end(),
                     [](const ma_sound* sound) { return ma_sound_is_playing(sound) != MA_FALSE; });
}

namespace {

bool seek_pending(ma_sound* sound) {
  return pending_seek(sound).has_value();
}

// A sound that had played to its end and was started again: Play starts
// it over.
bool started_over(const MixHistory& history, std::size_t i) {
  return i < history.ended.size() && history.ended[i] &&
         ma_sound_at_end(history.sounds[i]) == MA_FALSE;
}

bool was_playing(const MixHistory& history, std::size_t i) {
  return i < history.playing.size() && history.playing[i];
}

bool was_stopped(const MixHistory& history, std::size_t i) {
  return i < history.stopped.size() && history.stopped[i];
}

// Whether sound `i` is no longer where the last mix left it: started or
// stopped since, rewound, or started over.
bool moved_since_mix(const MixHistory& history, std::size_t i) {
  ma_sound* sound = history.sounds[i];
  return (ma_sound_is_playing(sound) != MA_FALSE) != was_playing(history, i) ||
         seek_pending(sound) || started_over(history, i);
}

}  // namespace

void note_sound_stopped(MixHistory& history, const ma_sound* sound) {
  const auto at = std::find(history.sounds.begin(), history.sounds.end(), sound);
  if (at == history.sounds.end()) {
    return;
  }
  history.stopped.resize(history.sounds.size());
  history.stopped[static_cast<std::size_t>(at - history.sounds.begin())] = true;
}

bool mix_changed_since(const MixHistory& history) {
  for (std::size_t i = 0; i < history.sounds.size(); ++i) {
    if (moved_since_mix(history, i) || was_stopped(history, i)) {
      return true;
    }
  }
  return false;
}

bool mix_goes_on(const MixHistory& history) {
  for (std::size_t i = 0; i < history.sounds.size(); ++i) {
    ma_sound* sound = history.sounds[i];
    if (was_playing(history, i) && ma_sound_is_playing(sound) != MA_FALSE && !seek_pending(sound) &&
        !started_over(history, i)) {
      return true;
    }
  }
  return false;
}

bool mix_ended_in_queue(const MixHistory& history) {
  for (std::size_t i = 0; i < history.ended.size(); ++i) {
    // A song that ended before the stretches still marked is not in them.
    const bool marked_playing = std::any_of(
        history.marks.begin(), history.marks.end(),
        [i](const MixMark& mark) { return i < mark.sounds.size() && mark.sounds[i].playing; });
    if (history.ended[i] && marked_playing) {
      return true;
    }
  }
  return false;
}

bool mix_resumes_as_mixed(const MixHistory& history) {
  for (std::size_t i = 0; i < history.sounds.size(); ++i) {
    if (moved_since_mix(history, i)) {
      return false;
    }
  }
  return true;
}

namespace {

// Makes the rewinds that actions asked for since the last mix, and starts
// over a song that Play started again after its end; returns which sounds
// were so rewound, which a take-back leaves where they are now.
std::vector<bool> make_actions_rewinds(MixHistory& history) {
  // An action's rewind is done here rather than by the mixer, which would
  // first play what the sound's cache still held from before it; and the
  // sound is left as the action left it.
  std::vector<bool> rewound(history.sounds.size());
  for (std::size_t i = 0; i < history.sounds.size(); ++i) {
    ma_sound* sound = history.sounds[i];
    if (const std::optional<ma_uint64> target = take_pending_seek(sound)) {
      seek_as_if_played(sound, *target, history.scratch);
      rewound[i] = true;
    } else if (i < history.ended.size() && history.ended[i] && ma_sound_at_end(sound) == MA_FALSE) {
      // Play on a song that had played to its end starts it over.
      seek_as_if_played(sound, 0, history.scratch);
      rewound[i] = true;
    }
  }
  return rewound;
}

// Brings every sound that was playing at `mark`'s stretch back to where it
// was `offset` frames into it, but those that `rewound` says an action put
// elsewhere.
void bring_back_to(MixHistory& history,
                   const MixMark& mark,
                   ma_uint64 offset,
                   const std::vector<bool>& rewound) {
  for (std::size_t i = 0; i < mark.sounds.size() && i < history.sounds.size(); ++i) {
    ma_sound* sound = history.sounds[i];
    if (!mark.sounds[i].playing) {
      continue;
    }
    if (!rewound[i]) {
      const ma_uint64 target = mark.sounds[i].position + offset;
      ma_uint64 length = 0;
      ma_sound_get_length_in_pcm_frames(sound, &length);
      if (length > 0 && target >= length) {
        continue;  // it had ended by then
      }
      seek_as_if_played(sound, target, history.scratch);
    }
    // A sound that played to its end since then is marked so, and was
    // stopped by the mixer ahead of what was heard: it was still playing
    // where the mix is taken back to, and plays on from there, unless an
    // action stopped it.
    const bool ended = take_end_mark(sound);
    if (ended && ma_sound_is_playing(sound) == MA_FALSE && !was_stopped(history, i)) {
      ma_sound_start(sound);
    }
  }
}

}  // namespace

void take_back_mix(MixHistory& history, ma_uint64 frame) {
  const std::vector<bool> rewound = make_actions_rewinds(history);
  if (frame < history.mixed) {
    // The last stretch that began at or before `frame`.
    auto after =
        std::upper_bound(history.marks.begin(), history.marks.end(), frame,
                         [](ma_uint64 value, const MixMark& mark) { return value < mark.frame; });
    if (after != history.marks.begin()) {
      const MixMark& mark = *std::prev(after);
      bring_back_to(history, mark, frame - mark.frame, rewound);
    }
    history.marks.erase(
        std::lower_bound(history.marks.begin(), history.marks.end(), frame,
                         [](const MixMark& mark, ma_uint64 value) { return mark.frame < value; }),
        history.marks.end());
    history.mixed = frame;
  }
  std::fill(history.stopped.begin(), history.stopped.end(), false);
  note_states(history);
}
