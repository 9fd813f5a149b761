#pragma once
// Vector loads shared by the signal code's SSE2 loops.

#include <emmintrin.h>

namespace corvane::audio {

// Two pairs of floats, p[0], p[1] and q[0], q[1], as one vector (8-byte loads of any alignment).
inline __m128 LoadPairs(const float* p, const float* q) {
  return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                      reinterpret_cast<const __m64*>(q));
}

}  // namespace corvane::audio
