#include "output/sample_format.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kScale = 32768.0F;
constexpr float kLowest = -32768.0F;
constexpr float kHighest = 32767.0F;

}  // namespace

void round_to_s16(const float* in, std::int16_t* out, std::size_t samples) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time, rounded as the current rounding mode has it (to the
  // nearest, ties to even), as nearbyint below; SSE's max gives the lowest
  // step for a sample that is not a number, as the comparisons below do.
  const __m128 scale = _mm_set1_ps(kScale);
  const __m128 lowest = _mm_set1_ps(kLowest);
  const __m128 highest = _mm_set1_ps(kHighest);
  const auto steps = [&](std::size_t at) {
    const __m128 step = _mm_mul_ps(_mm_loadu_ps(in + at), scale);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(step, lowest), highest));
  };
  for (; i + 8 <= samples; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(steps(i), steps(i + 4)));
  }
#endif
  for (; i < samples; ++i) {
    const float step = in[i] * kScale;
    const float held = step > kLowest ? (step < kHighest ? step : kHighest) : kLowest;
    out[i] = static_cast<std::int16_t>(std::nearbyint(held));
  }
}
