#include "output/output_state.hpp"

// Windows has neither PulseAudio nor ALSA: miniaudio's device is the only
// output there.
std::vector<BackendFailure> open_pulse_output(SoundOutput& /*output*/) {
  return {};
}

std::vector<BackendFailure> open_alsa_output(SoundOutput& /*output*/) {
  return {};
}
