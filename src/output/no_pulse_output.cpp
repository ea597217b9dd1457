#include "output/sound_output.hpp"

// Windows has no PulseAudio: miniaudio's device is the only output there.
std::vector<BackendFailure> open_pulse_output(SoundOutput& /*output*/) {
  return {};
}
