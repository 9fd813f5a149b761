/*
 * Holds the constants of Layer III decoding and computes the derived ones, so that decoding can
 * look values up in place of calling pow, tan, sin and cos. The band, pretab and slen arrays are
 * literal data, while MakeTables fills the rest and reads kPretab for the long-block gains.
 * GetTables runs it on the first call and hands out the same read-only object from then on.
 */
#include "corvane/audio/decoder/mpeg/layer_three_tables.h"

#include <cmath>

namespace corvane::audio::mp3::layer3 {

// A band's width is the difference of two neighbours, so each row needs its closing 576 or 192.
// Short boundaries count lines of one window, and three windows of 192 make up the 576 lines. The
// rows for 22.05 and 16 kHz agree in the long bands but not in the short ones.
const BandBoundaries kBands[6] = {
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},  // 22.05 kHz
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},  // 24 kHz
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},  // 16 kHz
    {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
      74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},  // 44.1 kHz
    {{0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
      72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},  // 48 kHz
    {{0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
      82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},  // 32 kHz
};

const int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

const int kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                          {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// Each group of four sums to the scale factors of its block kind: 21 long, 36 short (12 bands x 3
// windows), 33 mixed (6 long and 9 x 3 short).
const int kBandsPerSlen[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

namespace {

Tables* MakeTables() {
  // The parentheses zero the whole object, which the two padding columns of longCos rely on, as
  // the loops below leave them unwritten.
  auto* t = new Tables();
  for (int i = 0; i <= kMaxQuantised; ++i)
    t->power43[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
  for (int g = 0; g < 256; ++g) t->globalGain[g] = std::pow(2.0, (g - 210) / 4.0);
  for (int s = 0; s < 2; ++s) {
    for (int v = 0; v < 16; ++v) {
      for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 22; ++b) {
          // With s = 0 a scale factor of 2 halves the value, with s = 1 a scale factor of 1 does.
          // Preflag adds the pretab entry first, so band 11 with v = 1 counts as 2.
          t->longGain[s][v][p][b] = std::pow(2.0, -0.5 * (1 + s) * (v + p * kPretab[b]));
        }
      }
    }
  }
  for (int g = 0; g < 8; ++g) {
    for (int s = 0; s < 2; ++s) {
      for (int v = 0; v < 16; ++v) {
        t->shortGain[g][s][v] = std::pow(2.0, -2.0 * g) * std::pow(2.0, -0.5 * (1 + s) * v);
      }
    }
  }
  for (int i = 0; i < 12; ++i) {
    // The tangent has its pole at i = 6 (pi / 2), where a large finite number takes the place of
    // infinity.
    t->intensityRatio[i] = i == 6 ? 1e11f : static_cast<float>(std::tan(i * M_PI / 12.0));
  }
  for (int scale = 0; scale < 2; ++scale) {
    const double io = scale == 0 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
    for (int k = 0; k < 32; ++k) t->lsfIntensity[scale][k] = static_cast<float>(std::pow(io, k));
  }
  const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double root = std::sqrt(1.0 + ci[i] * ci[i]);
    // The squares of cs and ca sum to 1, so a butterfly built from the pair is a rotation and
    // keeps the energy.
    t->aliasCs[i] = static_cast<float>(1.0 / root);
    t->aliasCa[i] = static_cast<float>(ci[i] / root);
  }
  for (int i = 0; i < 36; ++i) {
    const double longWindow = std::sin(M_PI / 36.0 * (i + 0.5));
    t->window[0][i] = static_cast<float>(longWindow);
    // Start window: long rising half, flat, short falling half, zeros.
    if (i < 18) {
      t->window[1][i] = static_cast<float>(longWindow);
    } else if (i < 24) {
      t->window[1][i] = 1.0f;
    } else if (i < 30) {
      // At i = 24 the argument is 6.5 pi / 12, just past the peak of the short sine, so the window
      // falls from the flat part to near zero at i = 29.
      t->window[1][i] = static_cast<float>(std::sin(M_PI / 12.0 * (i - 18 + 0.5)));
    } else {
      t->window[1][i] = 0.0f;
    }
    // Stop window: the mirror image.
    if (i < 6) {
      t->window[3][i] = 0.0f;
    } else if (i < 12) {
      t->window[3][i] = static_cast<float>(std::sin(M_PI / 12.0 * (i - 6 + 0.5)));
    } else if (i < 18) {
      t->window[3][i] = 1.0f;
    } else {
      t->window[3][i] = static_cast<float>(longWindow);
    }
    t->window[2][i] = i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5))) : 0.0f;
  }
  for (int j = 0; j < 18; ++j) {
    // Outputs 9 to 26 are tabulated, the range from which the symmetries of the cosine give the
    // others.
    const int i = 9 + j;
    for (int k = 0; k < 18; ++k) {
      t->longCos[k][j] = static_cast<float>(std::cos(M_PI / 72.0 * (2 * i + 1 + 18) * (2 * k + 1)));
    }
  }
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 6; ++k) {
      t->shortCos[k][i] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));
    }
  }
  return t;
}

}  // namespace

const Tables& GetTables() {
  // Initialisation of a local static is thread-safe, and the object is never deleted, so
  // references stay valid even during static destruction.
  static const Tables* tables = MakeTables();
  return *tables;
}

}  // namespace corvane::audio::mp3::layer3
