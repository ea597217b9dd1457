#include "output/output_state.hpp"

// Windows has neither PulseAudio nor ALSA: miniaudio's device is the only
// output there.
std::vector<BackendFailure> open_pulse_output(SoundOutput& /*output*/) {
  return {};
}

std::vector<BackendFailure> open_alsa_output(SoundOutput& /*output*/) {
  return {};
}

// Never called: no output of those kinds is ever made here.
void PulseStreamRelease::operator()(PulseStream* /*pulse*/) const {}

void AlsaPcmRelease::operator()(AlsaPcm* /*alsa*/) const {}
