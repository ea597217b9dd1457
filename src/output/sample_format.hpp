#pragma once

#include <cstddef>
#include <cstdint>

// The mix in 16 bits, each sample rounded to the nearest step (ties to the
// even one) and held within the format: what the ALSA output writes to a
// card that takes 16 bits. miniaudio's own conversion cuts towards zero,
// which distorts a quiet song (the virtual machine card's 997 Hz tone at
// half volume: SINAD 82 dB cut, 84 to 85 rounded); ALSA's plug device,
// given floats, took a third of the player's CPU while it played
// (bench/bench-alsa-vm.sh, 2027-01-05). A sample that is not a number
// becomes the lowest step.
void round_to_s16(const float* in, std::int16_t* out, std::size_t samples);
