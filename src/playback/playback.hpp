#pragma once

#include <functional>
#include <string>

#include "app/player_state.hpp"
#include "playback/master_volume.hpp"
#include "playback/player_engine.hpp"

// Told after an action's own steps, so that the sound output makes the
// change heard at once, with the sound the action stopped (or nullptr): a
// sound that the mixer has already played to its end does not change when
// it is stopped, but its end may still be queued to be heard.
using MixChanged = std::function<void(const ma_sound* stopped)>;

// The actions behind "Play", "Stop" and "Reset". Each keeps a reference to
// `state`, which must outlive it. Steps on a slot that is not in use, or
// whose load failed, are skipped; the state updates still happen.
// After its own steps, each calls `mix_changed` (when given).
std::function<void()> make_on_play(PlayerState& state, MixChanged mix_changed = {});
std::function<void()> make_on_stop(PlayerState& state, MixChanged mix_changed = {});
std::function<void()> make_on_reset(PlayerState& state, MixChanged mix_changed = {});
