#pragma once

#include <string>

#include <miniaudio.h>

// Sets the engine's master gain to `volume` percent and returns miniaudio's
// result.
ma_result apply_master_volume(ma_engine& engine, float volume);

// The line shown under the controls for the result of apply_master_volume:
// empty on success.
std::string volume_status_text(ma_result result);
