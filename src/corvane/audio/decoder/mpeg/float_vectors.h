#pragma once
// Small float vectors for the decoder's inner loops. Every operation works lane by lane, so a lane
// takes exactly the steps of the scalar form and the results do not depend on the vector width:
// an eight-lane vector is one AVX register in functions built for AVX2 (CORVANE_VECTOR_DISPATCH)
// and two SSE registers elsewhere. No fused multiply-adds are formed (-ffp-contract=off).

#include <cstdint>
#include <cstring>

// Passing a 32-byte vector to an inline helper changes no interface: they are always inlined.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// CORVANE_VECTOR_DISPATCH(ret, Name, (params), (args)) defines Name(params) over an always-inline
// NameBody(params): built once for AVX2 and once for the baseline, and chosen at each call by the
// processor (checked once, at run time: no load-time resolver, which sanitizers cannot run).
#define CORVANE_VECTOR_DISPATCH(ret, name, params, args)                            \
  __attribute__((target("avx2"))) ret name##Avx2 params { return name##Body args; } \
  ret name##Baseline params { return name##Body args; }                             \
  ret name params { return HasAvx2() ? name##Avx2 args : name##Baseline args; }

namespace corvane::audio::mp3 {

inline bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef std::int32_t Int8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Float4 Broadcast4(float value) {
  return Float4{value, value, value, value};
}
[[gnu::always_inline]] inline Float8 Broadcast8(float value) {
  return Float8{value, value, value, value, value, value, value, value};
}
[[gnu::always_inline]] inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
[[gnu::always_inline]] inline Float8 Load8(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
[[gnu::always_inline]] inline void Store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof(v)); }

// Lanes that are not finite become 0.
[[gnu::always_inline]] inline Float8 FiniteOrZero(Float8 value) {
  Int8 bits;
  std::memcpy(&bits, &value, sizeof(bits));
  bits &= (bits & 0x7f800000) != 0x7f800000;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Transposes eight rows of eight in place: rows[i][j] becomes rows[j][i].
[[gnu::always_inline]] inline void Transpose8(Float8 rows[8]) {
  Float8 a[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  Float8 b[8];
  for (int i = 0; i < 8; i += 4) {
    b[i] = __builtin_shufflevector(a[i], a[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 1] = __builtin_shufflevector(a[i], a[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    b[i + 2] = __builtin_shufflevector(a[i + 1], a[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 3] = __builtin_shufflevector(a[i + 1], a[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    rows[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    rows[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

}  // namespace corvane::audio::mp3
