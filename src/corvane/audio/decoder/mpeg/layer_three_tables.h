#pragma once
// The fixed tables of Layer III decoding (ISO/IEC 11172-3, ISO/IEC 13818-3): scale-factor band
// boundaries, pretab, slen and nr_of_sfb tables, and the values derived once at load (gain
// factors, the 4/3 power, intensity ratios, alias coefficients, IMDCT windows and cosines).

#include <array>
#include <cstdint>

namespace corvane::audio::mp3::layer3 {

// Scale-factor band boundaries by sampling-rate table index: 0 to 2 the MPEG-2 rates (22.05, 24,
// 16 kHz), 3 to 5 the MPEG-1 rates (44.1, 48, 32 kHz).
struct BandBoundaries {
  int longBands[23];   // 22 bands, 0 ... 576
  int shortBands[14];  // 13 bands, 0 ... 192
};
extern const BandBoundaries kBands[6];

extern const int kPretab[22];
extern const int kSlen[2][16];
// nr_of_sfb[row][block: 0 long, 1 short, 2 mixed][slen index].
extern const int kBandsPerSlen[6][3][4];

// The largest magnitude a Huffman value can have: 15 + 2^13 - 1.
constexpr int kMaxQuantised = 8206;

struct Tables {
  // |x|^(4/3) in double precision, the same values as std::pow per value.
  std::array<double, kMaxQuantised + 1> power43;
  // 2^((g - 210) / 4).
  std::array<double, 256> globalGain;
  // [scalefac_scale][scale factor][preflag][band]: 2^(-0.5 (1 + s)(v + p pretab[b])).
  double longGain[2][16][2][22];
  // [subblock gain][scalefac_scale][scale factor]: 2^(-2g) 2^(-0.5 (1 + s) v).
  double shortGain[8][2][16];
  // tan(i pi / 12), with 10^11 for i = 6.
  float intensityRatio[12];
  // MPEG-2 intensity factors io^k by [intensity_scale][k], k = 0 ... 31.
  float lsfIntensity[2][32];
  float aliasCs[8];
  float aliasCa[8];
  // Windows of the inverse MDCT by block type (2: the 12-point short window in its first 12).
  float window[4][36];
  // cos(pi / 72 (2i + 1 + 18)(2k + 1)) by [k][j] for the 18 outputs i = 9 + j (j < 18) from which
  // the other 18 follow: y[17 - i] = -y[i] (i < 9) and y[53 - i] = y[i] (18 <= i < 27).
  // Padded to 20 outputs (zeros) so that the side-by-side sums vectorise.
  alignas(16) float longCos[18][20];
  // cos(pi / 24 (2i + 1 + 6)(2k + 1)) by [k][i], k < 6, i < 12.
  float shortCos[6][12];
};

const Tables& GetTables();

}  // namespace corvane::audio::mp3::layer3
