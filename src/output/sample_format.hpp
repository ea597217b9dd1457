#pragma once

#include <cstddef>
#include <cstdint>

// The mix in 16 bits, each sample rounded to the nearest step (a tie up)
// and held within the format: what the ALSA output writes to a card that
// takes 16 bits. On the virtual machine's card, its 997 Hz tone at half
// volume, where every other sample lies half-way between two steps, had a
// SINAD of 82 dB through miniaudio's own conversion (which cuts towards
// zero), 84 dB with ties to the even step, 86 dB with ties up, as through
// ALSA's plug device, which given floats took a third of the player's CPU
// while it played (scripts/ci/check-alsa-vm.sh --figures, 2027-01-05). A
// sample that is not a number becomes the lowest step.
void round_to_s16(const float* in, std::int16_t* out, std::size_t samples);
