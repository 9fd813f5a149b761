#include "corvane/audio/decoder/mpeg/synthesis_filter.h"

#include <cmath>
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
// inputs give the even outputs, their scaled differences the odd ones.
template <int Size>
[[gnu::always_inline]] inline void FastDct(const float* in, float* out,
                                           const float* const* factors) {
  constexpr int half = Size / 2;
  float sums[half];
  float differences[half];
  const float* factor = factors[0];
  for (int k = 0; k < half; ++k) {
    sums[k] = in[k] + in[Size - 1 - k];
    differences[k] = (in[k] - in[Size - 1 - k]) * factor[k];
  }
  float even[half];
  float odd[half];
  FastDct<half>(sums, even, factors + 1);
  FastDct<half>(differences, odd, factors + 1);
  for (int m = 0; m < half; ++m) {
    out[2 * m] = even[m];
    out[2 * m + 1] = m + 1 < half ? odd[m] + odd[m + 1] : odd[m];
  }
}

template <>
[[gnu::always_inline]] inline void FastDct<1>(const float* in, float* out, const float* const*) {
  out[0] = in[0];
}

// Four floats side by side (one SSE register): each lane keeps its own sum in its own order.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

float Clamp(float value) {
  if (value > 1.0f) return 1.0f;
  if (value < -1.0f) return -1.0f;
  return value;
}

}  // namespace

SynthesisFilter::SynthesisFilter(int outputChannel) : outputChannel_(outputChannel) { Reset(); }

const std::array<float, 512>& SynthesisFilter::Window() { return kWindow; }

void SynthesisFilter::Reset() {
  for (auto& slot : v_) slot.fill(0.0f);
  inputs_.fill(0.0f);
  writePosition_ = 15;
}

void SynthesisFilter::ComputeVectorFrom(const float* inputs) {
  static const float* const factors[] = {kFactors.f64, kFactors.f32, kFactors.f16, kFactors.f8,
                                         kFactors.f4};
  float x[kSubbands];
  FastDct<32>(inputs, x, factors);
  // The standard's V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] follows from the DCT values by
  // the symmetries of the cosine: V[i] = X[16 + i] (i < 16), V[16] = 0, V[i] = -X[48 - i]
  // (16 < i < 48), V[48] = -X[0], V[i] = -X[i - 48] (i > 48).
  float* v = v_[writePosition_].data();
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -x[48 - i];
  v[48] = -x[0];
  for (int i = 49; i < 64; ++i) v[i] = -x[i - 48];
}

int SynthesisFilter::WindowOutput(float* outputs[2]) {
  // Output j sums, over the slot pairs (2a, 2a + 1) counted back from the newest,
  // D[64a + j] V_2a[j] + D[64a + 32 + j] V_2a+1[32 + j], in that order.
  float* out = outputs[outputChannel_];
  const float* even[8];
  const float* odd[8];
  for (int a = 0; a < 8; ++a) {
    even[a] = v_[(writePosition_ - 2 * a + 32) % kPositions].data();
    odd[a] = v_[(writePosition_ - 2 * a - 1 + 32) % kPositions].data() + 32;
  }
  // The 32 sums go side by side in eight registers of four, each adding its 16 products in the
  // same order.
  Float4 sums[8] = {};
  for (int a = 0; a < 8; ++a) {
    const float* first = kWindow.data() + 64 * a;
    const float* second = first + 32;
    const float* e = even[a];
    const float* o = odd[a];
    Float4 s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
    Float4 s4 = sums[4], s5 = sums[5], s6 = sums[6], s7 = sums[7];
    s0 += Load(first) * Load(e);
    s0 += Load(second) * Load(o);
    s1 += Load(first + 4) * Load(e + 4);
    s1 += Load(second + 4) * Load(o + 4);
    s2 += Load(first + 8) * Load(e + 8);
    s2 += Load(second + 8) * Load(o + 8);
    s3 += Load(first + 12) * Load(e + 12);
    s3 += Load(second + 12) * Load(o + 12);
    s4 += Load(first + 16) * Load(e + 16);
    s4 += Load(second + 16) * Load(o + 16);
    s5 += Load(first + 20) * Load(e + 20);
    s5 += Load(second + 20) * Load(o + 20);
    s6 += Load(first + 24) * Load(e + 24);
    s6 += Load(second + 24) * Load(o + 24);
    s7 += Load(first + 28) * Load(e + 28);
    s7 += Load(second + 28) * Load(o + 28);
    sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3;
    sums[4] = s4, sums[5] = s5, sums[6] = s6, sums[7] = s7;
  }
  float flat[kSubbands];
  std::memcpy(flat, sums, sizeof(flat));
  for (int j = 0; j < kSubbands; ++j) out[j] = Clamp(flat[j]);
  outputs[outputChannel_] = out + kSubbands;
  return kSubbands;
}

void SynthesisFilter::Advance() {
  writePosition_ = (writePosition_ + 1) % kPositions;
  inputs_.fill(0.0f);
}

int SynthesisFilter::SynthesizeFrom(const float* subbandSamples, float* outputs[2]) {
  ComputeVectorFrom(subbandSamples);
  const int count = WindowOutput(outputs);
  writePosition_ = (writePosition_ + 1) % kPositions;
  return count;
}

int SynthesisFilter::Synthesize(float* outputs[2]) {
  ComputeVector();
  const int count = WindowOutput(outputs);
  Advance();
  return count;
}

}  // namespace corvane::audio::mp3
