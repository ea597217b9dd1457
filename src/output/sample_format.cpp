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
  const __m128 scale = _mm_set1_ps(kScale);
  const __m128 half = _mm_set1_ps(0.5F);
  const __m128 lowest = _mm_set1_ps(kLowest);
  const __m128 highest = _mm_set1_ps(kHighest);
  // Eight at a time: half a step up, then down to the step at or below it
  // (SSE2 cuts towards zero, a step too high below zero); SSE's max gives
  // the lowest step for a sample that is not a number, as the comparisons
  // below do.
  const auto steps = [&](std::size_t at) {
    const __m128 step = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + at), scale), half);
    const __m128 held = _mm_min_ps(_mm_max_ps(step, lowest), highest);
    const __m128i cut = _mm_cvttps_epi32(held);
    const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(cut), held);
    return _mm_add_epi32(cut, _mm_castps_si128(above));
  };
  for (; i + 8 <= samples; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(steps(i), steps(i + 4)));
  }
#endif
  for (; i < samples; ++i) {
    const float step = in[i] * kScale + 0.5F;
    const float held = step > kLowest ? (step < kHighest ? step : kHighest) : kLowest;
    out[i] = static_cast<std::int16_t>(std::floor(held));
  }
}
