/*
 * Builds closures that turn the player state into calls on miniaudio sounds. They share that state
 * by reference, so each call acts on the selection of that moment. Sounds change first, then the
 * state, and the mix callback runs last.
 */
#include "playback/playback.hpp"

#include "library/song_library.hpp"

std::function<void()> make_on_play(PlayerState& state, MixChanged mix_changed) {
  return [&state, mix_changed = std::move(mix_changed)] {
    ma_sound* stopped = nullptr;
    if (state.is_playing) {
      if (ma_sound* current = playable_sound(state, state.current_song)) {
        ma_sound_stop(current);
        stopped = current;
      }
    }
    // With song 2 playing and 5 selected, 2 is stopped, then 5 is rewound and started; with 2
    // selected, it stops and starts again without a seek.
    if (ma_sound* selected = playable_sound(state, state.selected_song)) {
      // Another song starts from its beginning; the current one goes on from
      // where it is. miniaudio itself rewinds a sound that played to its end.
      if (state.current_song != state.selected_song) {
        ma_sound_seek_to_pcm_frame(selected, 0);
      }
      ma_sound_start(selected);
    }
    state.is_playing = true;
    // Set only after the comparison above, which needs the previous song.
    state.current_song = state.selected_song;
    if (mix_changed) {
      mix_changed(stopped);
    }
  };
}

std::function<void()> make_on_stop(PlayerState& state, MixChanged mix_changed) {
  return [&state, mix_changed = std::move(mix_changed)] {
    ma_sound* selected = playable_sound(state, state.selected_song);
    if (selected != nullptr) {
      ma_sound_stop(selected);
    }
    state.is_playing = false;
    if (mix_changed) {
      mix_changed(selected);
    }
  };
}

std::function<void()> make_on_reset(PlayerState& state, MixChanged mix_changed) {
  return [&state, mix_changed = std::move(mix_changed)] {
    // Playback is neither started nor stopped, so a playing song carries on from frame 0.
    if (ma_sound* current = playable_sound(state, state.current_song)) {
      ma_sound_seek_to_pcm_frame(current, 0);
    }
    if (mix_changed) {
      mix_changed(nullptr);
    }
  };
}
