#include "corvane/audio/decoder/mpeg/synthesis_filter.h"

#include "corvane/audio/decoder/mpeg/float_vectors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvane::audio::mp3 {
namespace {

// The first half of the prototype low-pass, h[0 ... 256] in units of 2^-16; h[512 - n] = h[n]. The
// window coefficient is D[n] = h[n] x (-1)^floor(n / 64) (ISO/IEC 11172-3 Table 3-B.3).
constexpr int kPrototype[257] = {
    0,     -1,    -1,    -1,    -1,    -1,    -1,    -2,    -2,    -2,    -2,    -3,    -3,
    -4,    -4,    -5,    -5,    -6,    -7,    -7,    -8,    -9,    -10,   -11,   -13,   -14,
    -16,   -17,   -19,   -21,   -24,   -26,   -29,   -31,   -35,   -38,   -41,   -45,   -49,
    -53,   -58,   -63,   -68,   -73,   -79,   -85,   -91,   -97,   -104,  -111,  -117,  -125,
    -132,  -139,  -147,  -154,  -161,  -169,  -176,  -183,  -190,  -196,  -202,  -208,  -213,
    -218,  -222,  -225,  -227,  -228,  -228,  -227,  -224,  -221,  -215,  -208,  -200,  -189,
    -177,  -163,  -146,  -127,  -106,  -83,   -57,   -29,   2,     36,    72,    111,   153,
    197,   244,   294,   347,   401,   459,   519,   581,   645,   711,   779,   848,   919,
    991,   1064,  1137,  1210,  1283,  1356,  1428,  1498,  1567,  1634,  1698,  1759,  1817,
    1870,  1919,  1962,  2001,  2032,  2057,  2075,  2085,  2087,  2080,  2063,  2037,  2000,
    1952,  1893,  1822,  1739,  1644,  1535,  1414,  1280,  1131,  970,   794,   605,   402,
    185,   -45,   -288,  -545,  -814,  -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351,
    -3705, -4063, -4425, -4788, -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910,
    -8209, -8491, -8755, -8998, -9219, -9416, -9585, -9727, -9838, -9916, -9959, -9966, -9935,
    -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134, -6574, -5959, -5288,
    -4561, -3776, -2935, -2037, -1082, -70,   998,   2122,  3300,  4533,  5818,  7154,  8540,
    9975,  11455, 12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112,
    31947, 33791, 35640, 37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534,
    55178, 56778, 58333, 59838, 61289, 62684, 64019, 65290, 66494, 67629, 68692, 69679, 70590,
    71420, 72169, 72835, 73415, 73908, 74313, 74630, 74856, 74992, 75038};

std::array<float, 512> MakeWindow() {
  std::array<float, 512> window{};
  for (int n = 0; n < 512; ++n) {
    const int h = n <= 256 ? kPrototype[n] : kPrototype[512 - n];
    const int sign = ((n / 64) & 1) != 0 ? -1 : 1;
    window[n] = static_cast<float>(sign * h) / 65536.0f;  // exact: |h| < 2^17
  }
  return window;
}

// The factors 1 / (2 cos((2k + 1) pi / (2N))) of the DCT's butterflies for N = 64, 32, 16, 8, 4,
// evaluated in double precision and stored as floats.
struct DctFactors {
  float f64[16];
  float f32[8];
  float f16[4];
  float f8[2];
  float f4[1];
};

DctFactors MakeDctFactors() {
  DctFactors factors{};
  const auto fill = [](float* out, int n) {
    for (int k = 0; k < n / 4; ++k) {
      out[k] = static_cast<float>(1.0 / (2.0 * std::cos((2 * k + 1) * M_PI / n)));
    }
  };
  fill(factors.f64, 64);
  fill(factors.f32, 32);
  fill(factors.f16, 16);
  fill(factors.f8, 8);
  fill(factors.f4, 4);
  return factors;
}

const std::array<float, 512> kWindow = MakeWindow();
const DctFactors kFactors = MakeDctFactors();

// The DCT-II X[m] = sum_k x[k] cos(m (2k + 1) pi / (2 Size)) by Lee's split: the sums of mirrored
// inputs give the even outputs, their scaled differences the odd ones. Value is a float or a vector
// of floats, each lane then taking exactly the steps of one float.
template <int Size, typename Value>
[[gnu::always_inline]] inline void FastDct(const Value* in, Value* out,
                                           const float* const* factors) {
  if constexpr (Size == 1) {
    out[0] = in[0];
  } else {
    constexpr int half = Size / 2;
    Value sums[half];
    Value differences[half];
    const float* factor = factors[0];
    for (int k = 0; k < half; ++k) {
      sums[k] = in[k] + in[Size - 1 - k];
      differences[k] = (in[k] - in[Size - 1 - k]) * factor[k];
    }
    Value even[half];
    Value odd[half];
    FastDct<half>(sums, even, factors + 1);
    FastDct<half>(differences, odd, factors + 1);
    for (int m = 0; m < half; ++m) {
      out[2 * m] = even[m];
      out[2 * m + 1] = m + 1 < half ? odd[m] + odd[m + 1] : odd[m];
    }
  }
}

const float* const kDctFactors[] = {kFactors.f64, kFactors.f32, kFactors.f16, kFactors.f8,
                                    kFactors.f4};

using Vectors = std::array<std::array<float, 64>, 16>;

// Output j of the slot at position newest sums, over the slot pairs (2a, 2a + 1) counted back from
// the newest, D[64a + j] V_2a[j] + D[64a + 32 + j] V_2a+1[32 + j], in that order; the 32 sums go
// side by side in four vectors of eight, then clamped to [-1, 1] (a NaN stays as it is).
[[gnu::always_inline]] inline void WindowSlot(const Vectors& v, int newest, float* out) {
  Float8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  for (int a = 0; a < 8; ++a) {
    const float* first = kWindow.data() + 64 * a;
    const float* second = first + 32;
    const float* e = v[(newest - 2 * a + 32) % 16].data();
    const float* o = v[(newest - 2 * a - 1 + 32) % 16].data() + 32;
    s0 += Load8(first) * Load8(e);
    s0 += Load8(second) * Load8(o);
    s1 += Load8(first + 8) * Load8(e + 8);
    s1 += Load8(second + 8) * Load8(o + 8);
    s2 += Load8(first + 16) * Load8(e + 16);
    s2 += Load8(second + 16) * Load8(o + 16);
    s3 += Load8(first + 24) * Load8(e + 24);
    s3 += Load8(second + 24) * Load8(o + 24);
  }
  const Float8 one = Broadcast8(1.0f);
  const Float8 sums[4] = {s0, s1, s2, s3};
  for (int q = 0; q < 4; ++q) {
    Float8 value = sums[q];
    value = value > one ? one : value;
    value = value < -one ? -one : value;
    Store8(out + 8 * q, value);
  }
}

[[gnu::always_inline]] inline void WindowOneSlotBody(const Vectors& v, int newest, float* out) {
  WindowSlot(v, newest, out);
}
CORVANE_VECTOR_DISPATCH(void, WindowOneSlot, (const Vectors& v, int newest, float* out),
                        (v, newest, out))

[[gnu::always_inline]] inline Float8 Reverse(Float8 value) {
  return __builtin_shufflevector(value, value, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The standard's V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] follows from the DCT values by
// the symmetries of the cosine: V[i] = X[16 + i] (i < 16), V[16] = 0, V[i] = -X[48 - i]
// (16 < i < 48), V[48] = -X[0], V[i] = -X[i - 48] (i > 48). x[32] must hold -0, which gives V[16].
[[gnu::always_inline]] inline void StoreVector(const float* x, float* v) {
  Store8(v, Load8(x + 16));
  Store8(v + 8, Load8(x + 24));
  for (int b = 0; b < 4; ++b) Store8(v + 16 + 8 * b, -Reverse(Load8(x + 25 - 8 * b)));
  Store8(v + 48, -Load8(x));
  Store8(v + 56, -Load8(x + 8));
}

// Eight consecutive time slots of a granule (spectrum[18 * subband + lane]), a value that is not
// finite taken as 0, through the DCT side by side, one slot a lane; then, for the lanes from
// firstLane on, in order, the V vector at the write position, the 32 outputs at out and the next
// write position. Returns the write position after them.
[[gnu::always_inline]] inline int EightSlotsBody(const float* spectrum, int firstLane, Vectors& v,
                                                 int writePosition, float* out) {
  Float8 in[32];
  for (int k = 0; k < 32; ++k) in[k] = FiniteOrZero(Load8(spectrum + 18 * k));
  Float8 x[32];
  FastDct<32>(in, x, kDctFactors);
  // Each slot's 32 DCT values in a row, and -0 after them.
  alignas(32) float slots[8][40];
  for (int block = 0; block < 32; block += 8) {
    Float8 rows[8];
    for (int m = 0; m < 8; ++m) rows[m] = x[block + m];
    Transpose8(rows);
    for (int lane = 0; lane < 8; ++lane) Store8(slots[lane] + block, rows[lane]);
  }
  for (int lane = firstLane; lane < 8; ++lane) {
    slots[lane][32] = -0.0f;
    StoreVector(slots[lane], v[writePosition].data());
    WindowSlot(v, writePosition, out);
    out += 32;
    writePosition = (writePosition + 1) % 16;
  }
  return writePosition;
}

CORVANE_VECTOR_DISPATCH(int, EightSlots,
                        (const float* spectrum, int firstLane, Vectors& v, int writePosition,
                         float* out),
                        (spectrum, firstLane, v, writePosition, out))

}  // namespace

SynthesisFilter::SynthesisFilter(int outputChannel) : outputChannel_(outputChannel) { Reset(); }

const std::array<float, 512>& SynthesisFilter::Window() { return kWindow; }

void SynthesisFilter::Reset() {
  for (auto& slot : v_) slot.fill(0.0f);
  inputs_.fill(0.0f);
  writePosition_ = 15;
}

void SynthesisFilter::ComputeVectorFrom(const float* inputs) {
  float x[kSubbands + 1];
  FastDct<32>(inputs, x, kDctFactors);
  x[kSubbands] = -0.0f;
  StoreVector(x, v_[writePosition_].data());
}

int SynthesisFilter::WindowOutput(float* outputs[2]) {
  float* out = outputs[outputChannel_];
  WindowOneSlot(v_, writePosition_, out);
  outputs[outputChannel_] = out + kSubbands;
  return kSubbands;
}

void SynthesisFilter::Advance() {
  writePosition_ = (writePosition_ + 1) % kPositions;
  inputs_.fill(0.0f);
}

int SynthesisFilter::SynthesizeGranule(const float* spectrum, float* outputs[2]) {
  // Slots 0-7, 8-15 and 10-17 go through the DCT eight side by side; the last group's first six
  // lanes repeat slots already done and are not used.
  float* out = outputs[outputChannel_];
  writePosition_ = EightSlots(spectrum, 0, v_, writePosition_, out);
  writePosition_ = EightSlots(spectrum + 8, 0, v_, writePosition_, out + 8 * kSubbands);
  writePosition_ = EightSlots(spectrum + 10, 6, v_, writePosition_, out + 16 * kSubbands);
  outputs[outputChannel_] = out + kGranuleSlots * kSubbands;
  return kGranuleSlots * kSubbands;
}

int SynthesisFilter::Synthesize(float* outputs[2]) {
  ComputeVector();
  const int count = WindowOutput(outputs);
  Advance();
  return count;
}

}  // namespace corvane::audio::mp3
