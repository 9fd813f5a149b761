#include "corvane/audio/signal/phase_vocoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corvane/audio/signal/float_pairs.h"

// The per-bin and per-sample loops are worth vector code even where it needs a scalar epilogue,
// which GCC's cheapest cost model (its default at -O2) refuses.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

namespace corvane::audio {
namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.2831855f;
// Room of each channel's frame buffer (N + 2 for the largest N) and tail.
constexpr std::size_t kFrameRoom = PhaseVocoder::kMaximumSize + 2;
constexpr std::size_t kTailRoom = PhaseVocoder::kMaximumSize;

std::size_t RoundUp(std::size_t bytes) {
  return (bytes + PhaseVocoder::kAlignment - 1) / PhaseVocoder::kAlignment *
         PhaseVocoder::kAlignment;
}

bool IsPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::uint32_t Log2(std::uint32_t n) {
  std::uint32_t order = 0;
  while ((1u << order) < n) ++order;
  return order;
}

// The value, or 0 when it is not a number or infinite: its bits masked by whether the exponent is
// all ones, a form the compiler turns into vector code.
float Finite(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  bits &= (bits & 0x7f800000u) != 0x7f800000u ? 0xffffffffu : 0u;
  std::memcpy(&x, &bits, sizeof(bits));
  return x;
}

// std::fmod(x, 2π), exactly, without the library's bit-by-bit division for the common sizes.
// For 2π <= |x| < 2^24 · 2π the quotient's whole part q has at most 24 bits, so q · 2π and
// x − q · 2π are exact in double; a quotient rounded up or down by one is mended by one exact
// step. The remainder of two floats is itself a float, with the sign of x (zero included).
float TurnModulo(float x) {
  if (!(std::fabs(x) < 16777216.0f * kTwoPi)) return std::fmod(x, kTwoPi);
  if (std::fabs(x) < kTwoPi) return x;
  const double y = kTwoPi;
  const double q = std::trunc(static_cast<double>(x) / y);
  double r = static_cast<double>(x) - q * y;
  if (x > 0.0f) {
    if (r < 0.0) {
      r += y;
    } else if (r >= y) {
      r -= y;
    }
  } else if (r > 0.0) {
    r -= y;
  } else if (r <= -y) {
    r += y;
  }
  if (r == 0.0) return std::copysign(0.0f, x);
  return static_cast<float>(r);
}

}  // namespace

PhaseVocoder::PhaseVocoder() {
  constexpr std::size_t bins = kMaximumSize / 2;
  std::size_t bytes[kArrays] = {
      kMaximumSize * sizeof(float),            // window
      kMaximumHop * sizeof(float),             // fade-in
      kMaximumHop * sizeof(float),             // fade-out
      bins * sizeof(float),                    // coefficients
      bins * sizeof(float),                    // power
      bins * sizeof(float),                    // rotation
      bins * sizeof(std::int32_t),             // current map
      bins * sizeof(std::int32_t),             // previous map
      (bins / 2 + 1) * sizeof(PeakRegion),     // regions and the closing record
      (2 * kMaximumSize + 4) * sizeof(float),  // scratch: both channels' spectra, interleaved
      kFrameRoom * sizeof(float),
      kFrameRoom * sizeof(float),
      kTailRoom * sizeof(float),
      kTailRoom * sizeof(float)};
  std::size_t offsets[kArrays];
  std::size_t end = 0;
  for (int i = 0; i < kArrays; ++i) {
    offsets[i] = i == 0 ? 0 : RoundUp(end + kGuardBytes);
    end = offsets[i] + bytes[i];
    arrayBytes_[i] = bytes[i];
  }
  blockBytes_ = RoundUp(end);
  block_ = static_cast<unsigned char*>(std::aligned_alloc(kAlignment, blockBytes_));
  std::memset(block_, 0, blockBytes_);
  for (int i = 0; i < kArrays; ++i) arrays_[i] = block_ + offsets[i];

  window_ = static_cast<float*>(arrays_[0]);
  fadeIn_ = static_cast<float*>(arrays_[1]);
  fadeOut_ = static_cast<float*>(arrays_[2]);
  coefficients_ = static_cast<float*>(arrays_[3]);
  power_ = static_cast<float*>(arrays_[4]);
  rotation_ = static_cast<float*>(arrays_[5]);
  currentMap_ = static_cast<std::int32_t*>(arrays_[6]);
  previousMap_ = static_cast<std::int32_t*>(arrays_[7]);
  regions_ = static_cast<PeakRegion*>(arrays_[8]);
  scratch_ = static_cast<float*>(arrays_[9]);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    frame_[c] = static_cast<float*>(arrays_[10 + c]);
    tail_[c] = static_cast<float*>(arrays_[10 + kChannels + c]);
  }
  savedMap_.assign(bins, 0);
  savedRotation_.assign(bins, 0.0f);
  savedTails_.assign(kChannels * kMaximumHop, 0.0f);
  BuildTables();
  Reset();
}

PhaseVocoder::~PhaseVocoder() { std::free(block_); }

bool PhaseVocoder::Configure(std::uint32_t size, std::uint32_t hop) {
  if (!IsPowerOfTwo(size) || size < analysis::FastFourierTransformImpl::kMinimumSize ||
      size > kMaximumSize || hop == 0 || hop > kMaximumHop || hop > size / 2) {
    return false;
  }
  if (!transform_ || transform_->size() != size) {
    transform_.reset();  // the old plans go before the new ones are made
    transform_ = std::make_unique<analysis::FastFourierTransformImpl>(Log2(size));
  }
  size_ = size;
  bins_ = size / 2;
  hop_ = hop;
  BuildTables();
  Reset();
  return true;
}

void PhaseVocoder::BuildTables() {
  const std::uint32_t half = size_ / 2;
  for (std::uint32_t i = 0; i < size_; ++i) {
    const float x =
        kPi * (static_cast<float>(i) - static_cast<float>(half)) / static_cast<float>(half);
    window_[i] = 0.5f + 0.5f * std::cos(x);
  }
  const auto h = static_cast<float>(hop_);
  for (std::uint32_t i = 0; i < hop_; ++i) {
    const auto fi = static_cast<float>(i);
    fadeIn_[i] = (0.5f + 0.5f * std::cos(kPi * (fi + h) / h)) / window_[half - hop_ + i];
    fadeOut_[i] = (0.5f + 0.5f * std::cos(kPi * fi / h)) / window_[half + i];
  }
  for (std::uint32_t k = 0; k < bins_; ++k) {
    if (k < 4) {
      coefficients_[k] = 0.0f;
      continue;
    }
    const float o = std::log2(static_cast<float>(k)) - 2.0f;
    const int j = std::min(static_cast<int>(o), kOctaves - 2);
    const float f = o - static_cast<float>(j);
    coefficients_[k] = kOctaveCoefficients[j] * (1.0f - f) + kOctaveCoefficients[j + 1] * f;
  }
}

void PhaseVocoder::Reset() {
  for (std::uint32_t c = 0; c < kChannels; ++c) std::memset(tail_[c], 0, hop_ * sizeof(float));
  std::memset(currentMap_, 0, bins_ * sizeof(std::int32_t));
  std::memset(previousMap_, 0, bins_ * sizeof(std::int32_t));
  std::memset(rotation_, 0, bins_ * sizeof(float));
  regionCount_ = 0;
  firstHop_ = true;
  hopStep_ = kHopSteps;
  savedCurrentMap_ = nullptr;  // nothing from before the reset can be put back
}

void PhaseVocoder::ProcessHop(const float* const* window, float* const* output, double speed,
                              std::int64_t advance, double pitch) {
  BeginHop(window, output, speed, advance, pitch);
  while (!RunHopStep()) {
  }
}

void PhaseVocoder::BeginHop(const float* const* window, float* const* output, double speed,
                            std::int64_t advance, double pitch) {
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    hopWindow_[c] = window[c];
    hopOutput_[c] = output[c];
  }
  // The analysis hop the speed asks for shapes the regions; the phase turns by the frames the
  // window really moved, which average speed × H even when that is not whole.
  hopAnalysis_ = static_cast<float>(static_cast<std::int64_t>(speed * hop_));
  hopRotation_ = static_cast<float>(advance);
  hopPitch_ = static_cast<float>(pitch);
  hopStep_ = 0;
}

bool PhaseVocoder::RunHopStep() {
  if (hopStep_ >= kHopSteps) return true;
  if (!transform_ || !transform_->hasSetup()) {
    for (std::uint32_t c = 0; c < kChannels; ++c)
      std::memset(hopOutput_[c], 0, hop_ * sizeof(float));
    hopStep_ = kHopSteps;
    return true;
  }
  switch (hopStep_) {
    case 0:
      TransformChannel(0, hopWindow_[0]);
      break;
    case 1:
      TransformChannel(1, hopWindow_[1]);
      break;
    case 2:
      SmoothSpectra();
      break;
    case 3:
      FindPeakRegions(hopAnalysis_, hopRotation_, hopPitch_);
      break;
    case 4:
      ShiftPeakRegions(hopAnalysis_, hopPitch_);
      break;
    case 5:
      SynthesiseChannel(0, hopOutput_[0]);
      break;
    default:
      SynthesiseChannel(1, hopOutput_[1]);
      std::swap(currentMap_, previousMap_);
      firstHop_ = false;
      break;
  }
  ++hopStep_;
  return hopStep_ >= kHopSteps;
}

void PhaseVocoder::SaveState() {
  const std::size_t bins = bins_;
  std::memcpy(savedMap_.data(), currentMap_, bins * sizeof(std::int32_t));
  std::memcpy(savedRotation_.data(), rotation_, bins * sizeof(float));
  for (std::uint32_t c = 0; c < kChannels; ++c)
    std::memcpy(savedTails_.data() + c * kMaximumHop, tail_[c], hop_ * sizeof(float));
  savedCurrentMap_ = currentMap_;
  savedPreviousMap_ = previousMap_;
  savedFirstHop_ = firstHop_;
  savedRegionCount_ = regionCount_;
}

void PhaseVocoder::ExportState(std::int32_t* currentMap, std::int32_t* previousMap, float* rotation,
                               float* tails, bool& firstHop) const {
  std::memcpy(currentMap, currentMap_, bins_ * sizeof(std::int32_t));
  std::memcpy(previousMap, previousMap_, bins_ * sizeof(std::int32_t));
  std::memcpy(rotation, rotation_, bins_ * sizeof(float));
  for (std::uint32_t c = 0; c < kChannels; ++c)
    std::memcpy(tails + c * hop_, tail_[c], hop_ * sizeof(float));
  firstHop = firstHop_;
}

void PhaseVocoder::ImportState(const std::int32_t* currentMap, const std::int32_t* previousMap,
                               const float* rotation, const float* tails, bool firstHop) {
  std::memcpy(currentMap_, currentMap, bins_ * sizeof(std::int32_t));
  std::memcpy(previousMap_, previousMap, bins_ * sizeof(std::int32_t));
  std::memcpy(rotation_, rotation, bins_ * sizeof(float));
  for (std::uint32_t c = 0; c < kChannels; ++c)
    std::memcpy(tail_[c], tails + c * hop_, hop_ * sizeof(float));
  firstHop_ = firstHop;
  hopStep_ = kHopSteps;
  savedCurrentMap_ = nullptr;
}

void PhaseVocoder::RestoreState() {
  if (!savedCurrentMap_) return;
  const std::size_t bins = bins_;
  currentMap_ = savedCurrentMap_;
  previousMap_ = savedPreviousMap_;
  std::memcpy(currentMap_, savedMap_.data(), bins * sizeof(std::int32_t));
  std::memcpy(rotation_, savedRotation_.data(), bins * sizeof(float));
  for (std::uint32_t c = 0; c < kChannels; ++c)
    std::memcpy(tail_[c], savedTails_.data() + c * kMaximumHop, hop_ * sizeof(float));
  firstHop_ = savedFirstHop_;
  regionCount_ = savedRegionCount_;
  hopStep_ = kHopSteps;
}

void PhaseVocoder::AnalyseChannels(const float* const* window) {
  static_assert(kChannels == 2, "the analysis runs the two channels side by side");
  for (std::uint32_t c = 0; c < kChannels; ++c) TransformChannel(c, window[c]);
  SmoothSpectra();
}

void PhaseVocoder::TransformChannel(std::uint32_t channel, const float* x) {
  const std::uint32_t half = size_ / 2;
  float* buffer = transform_->buffer();
  // Rotated by half its length, so that the frame's centre is sample 0. Frames that are not
  // finite count as silence.
  const float* lateX = x + half;
  const float* lateW = window_ + half;
  float* early = buffer + half;
  for (std::size_t i = 0; i < half; ++i) early[i] = window_[i] * Finite(x[i]);
  for (std::size_t i = 0; i < half; ++i) buffer[i] = lateW[i] * Finite(lateX[i]);
  transform_->Forward();
  std::memcpy(frame_[channel], buffer, size_ * sizeof(float));
}

void PhaseVocoder::SmoothSpectra() {
  // Smoothed forwards and then backwards along the bins, the coefficient rising with the octave;
  // the power of the smoothed spectrum summed over the channels. A slot's four values (Re, Im of
  // each channel) are four independent recurrences: one vector carries them, lane by lane.
  const float* x0 = frame_[0];
  const float* x1 = frame_[1];
  float* s = scratch_;
  s[0] = s[1] = s[2] = s[3] = 0.0f;
  __m128 v = _mm_setzero_ps();
  for (std::uint32_t k = 1; k < bins_; ++k) {
    const float b = coefficients_[k];
    const __m128 a4 = _mm_set1_ps(1.0f - b);
    const __m128 b4 = _mm_set1_ps(b);
    const __m128 x = LoadPairs(x0 + 2 * k, x1 + 2 * k);
    v = _mm_add_ps(_mm_mul_ps(a4, x), _mm_mul_ps(b4, v));
    _mm_store_ps(s + 4 * k, v);
  }
  // The power is summed beside the recurrence, off its path: (0 + (Re0² + Im0²)) + (Re1² + Im1²).
  power_[0] = 0.0f;
  const __m128 zero = _mm_setzero_ps();
  for (std::uint32_t k = bins_ - 1; k >= 1; --k) {
    const float b = coefficients_[k];
    const __m128 a4 = _mm_set1_ps(1.0f - b);
    const __m128 b4 = _mm_set1_ps(b);
    v = _mm_add_ps(_mm_mul_ps(a4, _mm_load_ps(s + 4 * k)), _mm_mul_ps(b4, v));
    _mm_store_ps(s + 4 * k, v);
    const __m128 squares = _mm_mul_ps(v, v);
    // Lane 0: Re0² + Im0², lane 2: Re1² + Im1² (each sum of two the same either way round).
    const __m128 pairs =
        _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
    _mm_store_ss(power_ + k, _mm_add_ss(_mm_add_ss(zero, pairs), _mm_movehl_ps(pairs, pairs)));
  }
}

void PhaseVocoder::FindPeakRegions(float analysisHop, float rotationHop, float pitch) {
  const auto h = static_cast<float>(hop_);
  const float d = analysisHop > h ? 5.0f * (h / analysisHop) * (h / analysisHop) : 5.0f;
  const float* p = power_;
  const auto bins = static_cast<std::int32_t>(bins_);
  float v = -1.0f;
  std::int32_t a = 0;
  std::int32_t peak = 0;
  regionCount_ = 0;
  // Only a bin that rises to a maximum or falls to a minimum can change the scan's state: vector
  // compares find them four bins at a time (exactly the scan's comparisons) and list them in
  // order, a maximum as its bin and a minimum as its bin negated, in the scratch (free until the
  // shift; the bins are whole floats). The scan then visits the list alone; it takes a new
  // highest maximum by selection, not by a branch, which the spectrum would make unpredictable.
  float* marks = scratch_;
  std::int32_t count = 0;
  const auto mark = [&marks, &count](std::int32_t i, int maximum, int minimum) {
    marks[count] = static_cast<float>(i * (1 - 2 * minimum));
    count += maximum | minimum;
  };
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 sign = _mm_set1_ps(-0.0f);
  std::int32_t i = 1;
  for (; i + 3 <= bins - 2; i += 4) {
    const __m128 before = _mm_loadu_ps(p + i - 1);
    const __m128 here = _mm_loadu_ps(p + i);
    const __m128 after = _mm_loadu_ps(p + i + 1);
    const __m128 rising = _mm_cmpgt_ps(here, before);
    // Rising to a maximum: p[i] > p[i − 1] and p[i + 1] <= p[i]; falling to a minimum:
    // not p[i] > p[i − 1] and p[i + 1] > p[i].
    const __m128 maxima = _mm_and_ps(rising, _mm_cmple_ps(after, here));
    const __m128 minima = _mm_andnot_ps(rising, _mm_cmpgt_ps(after, here));
    const int marked = _mm_movemask_ps(_mm_or_ps(maxima, minima));
    // The bins as floats, a minimum's negated.
    const __m128 bin = _mm_xor_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), lanes)),
                                  _mm_and_ps(minima, sign));
    _mm_store_ss(marks + count, bin);
    count += marked & 1;
    _mm_store_ss(marks + count, _mm_shuffle_ps(bin, bin, 0x55));
    count += (marked >> 1) & 1;
    _mm_store_ss(marks + count, _mm_shuffle_ps(bin, bin, 0xaa));
    count += (marked >> 2) & 1;
    _mm_store_ss(marks + count, _mm_shuffle_ps(bin, bin, 0xff));
    count += (marked >> 3) & 1;
  }
  for (; i <= bins - 2; ++i) {
    const bool rising = p[i] > p[i - 1];
    mark(i, rising && p[i + 1] <= p[i], !rising && p[i + 1] > p[i]);
  }
  for (std::int32_t c = 0; c < count; ++c) {
    const auto at = static_cast<std::int32_t>(marks[c]);
    if (at > 0) {
      const float here = p[at];
      // here > v ? here : v, and the same choice of the peak.
      const int higher = here > v;
      peak += (at - peak) & -higher;
      v = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(here), _mm_set_ss(v)));
    } else if (v > p[-at] * coefficients_[-at] * d) {
      CloseRegion(a, -at, peak, rotationHop, pitch);
      a = -at;
      v = 0.0f;
    }
  }
  const std::int32_t end = bins < 3 ? 1 : bins - 1;
  CloseRegion(a, end, peak, rotationHop, pitch);
  regions_[regionCount_].firstBin = end;
  regions_[regionCount_].peakBin = end;
  regions_[regionCount_].peakPosition = static_cast<float>(end);
}

void PhaseVocoder::CloseRegion(std::int32_t first, std::int32_t end, std::int32_t peak,
                               float rotationHop, float pitch) {
  if (peak <= first || regionCount_ >= static_cast<std::int32_t>(bins_ / 2)) return;
  for (std::int32_t k = first; k < end; ++k) currentMap_[k] = peak;
  const float* p = power_;
  float delta = 0.5f * (p[peak + 1] - p[peak - 1]) / (p[peak] - std::min(p[peak - 1], p[peak + 1]));
  if (!std::isfinite(delta)) delta = 0.0f;
  const float m = static_cast<float>(peak) + delta;
  const auto h = static_cast<float>(hop_);
  const auto n = static_cast<float>(size_);
  float turn = TurnModulo(m * kTwoPi * pitch * h / n + rotation_[previousMap_[peak]] -
                          m * kTwoPi * rotationHop / n);
  rotation_[peak] = Finite(turn);
  regions_[regionCount_++] = PeakRegion{first, peak, m};
}

void PhaseVocoder::ShiftPeakRegions(float analysisHop, float pitch) {
  // Both channels move alike: the bins' targets are worked out once for the two, and a slot of
  // both shifted spectra is one vector of four.
  const float* x0 = frame_[0];
  const float* x1 = frame_[1];
  float* y = scratch_;
  std::memset(y, 0, (4 * static_cast<std::size_t>(bins_) + 4) * sizeof(float));
  const auto bins = static_cast<std::int32_t>(bins_);
  const float fbins = static_cast<float>(bins_);
  const float h = analysisHop / static_cast<float>(hop_);
  for (std::int32_t r = 0; r < regionCount_; ++r) {
    const PeakRegion& region = regions_[r];
    const float angle = rotation_[region.peakBin];
    const float m = region.peakPosition;
    const float l = m * pitch;
    std::int32_t g = region.firstBin;
    std::int32_t e = regions_[r + 1].firstBin;
    if ((static_cast<float>(g) - m) * h + l < 0.0f) {
      if (h == 0.0f) continue;  // the whole region lies below bin 0
      g = static_cast<std::int32_t>(std::ceil((1.0f - l) / h + m));
    }
    if ((static_cast<float>(e) - m) * h + l >= fbins) {
      if (h == 0.0f) continue;  // the whole region lies at or above the top bin
      e = static_cast<std::int32_t>((fbins - l) / h + m);
    }
    if (g >= e) continue;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Z = X · (c + i s): Re = xr·c − xi·s, Im = xi·c + xr·s, lane by lane.
    const __m128 cosine = _mm_set1_ps(c);
    const __m128 sine = _mm_setr_ps(-s, s, -s, s);
    // Bin k's shares go to slot j = ⌊w⌋ (1 − f of it) and slot j + 1 (f), w = (k − m)·h + l and
    // f = w − j, added to the slots in the order of the bins. The targets of four bins are worked
    // out at once.
    const auto share = [&](std::int32_t k, std::int32_t j, __m128 keep, __m128 f) {
      // Rounding may put a share just outside the bins: it is dropped.
      if (j < 0 || j >= bins) return;
      const __m128 x = LoadPairs(x0 + 2 * k, x1 + 2 * k);
      const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
      const __m128 z = _mm_add_ps(_mm_mul_ps(x, cosine), _mm_mul_ps(swapped, sine));
      float* slot = y + 4 * j;
      _mm_store_ps(slot, _mm_add_ps(_mm_load_ps(slot), _mm_mul_ps(z, keep)));
      // Slot `bins` (j + 1 at the top) lies past the transform's spectrum and is ignored.
      _mm_store_ps(slot + 4, _mm_add_ps(_mm_load_ps(slot + 4), _mm_mul_ps(z, f)));
    };
    const __m128 m4 = _mm_set1_ps(m);
    const __m128 h4 = _mm_set1_ps(h);
    const __m128 l4 = _mm_set1_ps(l);
    const __m128 one = _mm_set1_ps(1.0f);
    std::int32_t k = g;
    for (; k < e; k += 4) {
      const __m128 bin =
          _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
      const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(bin, m4), h4), l4);
      const __m128i j = _mm_cvttps_epi32(w);
      const __m128 f = _mm_sub_ps(w, _mm_cvtepi32_ps(j));
      const __m128 keep = _mm_sub_ps(one, f);
      const std::int32_t left = e - k;
      share(k, _mm_cvtsi128_si32(j), _mm_shuffle_ps(keep, keep, 0x00), _mm_shuffle_ps(f, f, 0x00));
      if (left < 2) break;
      share(k + 1, _mm_cvtsi128_si32(_mm_shuffle_epi32(j, 0x55)), _mm_shuffle_ps(keep, keep, 0x55),
            _mm_shuffle_ps(f, f, 0x55));
      if (left < 3) break;
      share(k + 2, _mm_cvtsi128_si32(_mm_shuffle_epi32(j, 0xaa)), _mm_shuffle_ps(keep, keep, 0xaa),
            _mm_shuffle_ps(f, f, 0xaa));
      if (left < 4) break;
      share(k + 3, _mm_cvtsi128_si32(_mm_shuffle_epi32(j, 0xff)), _mm_shuffle_ps(keep, keep, 0xff),
            _mm_shuffle_ps(f, f, 0xff));
    }
  }
  y[0] = y[1] = y[2] = y[3] = 0.0f;
}

void PhaseVocoder::InverseTransform(std::uint32_t channel, float* y) {
  // FFTW's inverse real plans may allocate work buffers while they run, so the inverse is a
  // Hartley transform made of the forward one: for a spectrum A + iB of a real signal,
  // y = DHT(A − B), and the DHT of a real sequence is Re F − Im F of its forward transform F.
  // Four bins at a time: the same differences, sums and products, the sums stored in reverse.
  const std::size_t n = size_;
  const std::size_t half = bins_;
  const float* spectrum = scratch_ + 2 * channel;  // slot k at spectrum[4k], spectrum[4k + 1]
  float* h = transform_->buffer();
  float* top = h + n;  // top[−k] is h[n − k]
  h[0] = spectrum[0];
  h[half] = spectrum[1];
  std::size_t k = 1;
  for (; k < half && k % 4 != 0; ++k) {
    h[k] = spectrum[4 * k] - spectrum[4 * k + 1];
    *(top - k) = spectrum[4 * k] + spectrum[4 * k + 1];
  }
  for (; k + 4 <= half; k += 4) {
    // Slots k … k + 3 hold [Re0 Im0 Re1 Im1] each: this channel's Re and Im of the four.
    const float* slot = spectrum + 4 * k;
    const __m128 s0 = _mm_loadu_ps(slot);
    const __m128 s1 = _mm_loadu_ps(slot + 4);
    const __m128 s2 = _mm_loadu_ps(slot + 8);
    const __m128 s3 = _mm_loadu_ps(slot + 12);
    // [Re_k Im_k Re_k+1 Im_k+1] and the same of k + 2 and k + 3.
    const __m128 first = _mm_movelh_ps(s0, s1);
    const __m128 second = _mm_movelh_ps(s2, s3);
    const __m128 re = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(h + k, _mm_sub_ps(re, im));
    const __m128 sum = _mm_add_ps(re, im);
    _mm_storeu_ps(top - k - 3, _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; k < half; ++k) {
    h[k] = spectrum[4 * k] - spectrum[4 * k + 1];
    *(top - k) = spectrum[4 * k] + spectrum[4 * k + 1];
  }
  transform_->Forward();
  const float scale = 1.0f / static_cast<float>(n);
  const __m128 scale4 = _mm_set1_ps(scale);
  y[0] = h[0] * scale;
  y[half] = h[1] * scale;
  float* yTop = y + n;
  k = 1;
  for (; k < half && k % 4 != 0; ++k) {
    y[k] = (h[2 * k] - h[2 * k + 1]) * scale;
    *(yTop - k) = (h[2 * k] + h[2 * k + 1]) * scale;
  }
  for (; k + 4 <= half; k += 4) {
    const __m128 a = _mm_loadu_ps(h + 2 * k);
    const __m128 b = _mm_loadu_ps(h + 2 * k + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(y + k, _mm_mul_ps(_mm_sub_ps(re, im), scale4));
    const __m128 sum = _mm_mul_ps(_mm_add_ps(re, im), scale4);
    _mm_storeu_ps(yTop - k - 3, _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  for (; k < half; ++k) {
    y[k] = (h[2 * k] - h[2 * k + 1]) * scale;
    *(yTop - k) = (h[2 * k] + h[2 * k + 1]) * scale;
  }
}

void PhaseVocoder::SynthesiseChannel(std::uint32_t channel, float* out) {
  // The channel's spectrum is no longer needed: its buffer takes the re-synthesised frame.
  float* y = frame_[channel];
  InverseTransform(channel, y);
  const std::size_t hop = hop_;
  const float* late = y + (size_ - hop_);  // the H samples before the centre
  const float* lateWindow = window_ + (size_ / 2 - hop_);
  float* tail = tail_[channel];
  if (firstHop_) {
    for (std::size_t i = 0; i < hop; ++i) out[i] = late[i] / lateWindow[i];
  } else {
    for (std::size_t i = 0; i < hop; ++i) out[i] = late[i] * fadeIn_[i] + tail[i] * fadeOut_[i];
  }
  for (std::size_t i = 0; i < hop; ++i) {
    tail[i] = Finite(y[i]);
    out[i] = Finite(out[i]);
  }
}

}  // namespace corvane::audio
