#include "corvane/audio/signal/phase_vocoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

PhaseVocoder::PhaseVocoder() {
  constexpr std::size_t bins = kMaximumSize / 2;
  std::size_t bytes[kArrays] = {
      kMaximumSize * sizeof(float),             // window
      kMaximumHop * sizeof(float),              // fade-in
      kMaximumHop * sizeof(float),              // fade-out
      bins * sizeof(float),                     // coefficients
      (kMaximumSize + 2) * sizeof(float),       // scratch
      bins * sizeof(float),                     // power
      bins * sizeof(float),                     // rotation
      bins * sizeof(std::int32_t),              // current map
      bins * sizeof(std::int32_t),              // previous map
      (bins / 2 + 1) * sizeof(PeakRegion),      // regions and the closing record
      kFrameRoom * sizeof(float), kFrameRoom * sizeof(float),
      kTailRoom * sizeof(float), kTailRoom * sizeof(float)};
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
  scratch_ = static_cast<float*>(arrays_[4]);
  power_ = static_cast<float*>(arrays_[5]);
  rotation_ = static_cast<float*>(arrays_[6]);
  currentMap_ = static_cast<std::int32_t*>(arrays_[7]);
  previousMap_ = static_cast<std::int32_t*>(arrays_[8]);
  regions_ = static_cast<PeakRegion*>(arrays_[9]);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    frame_[c] = static_cast<float*>(arrays_[10 + c]);
    tail_[c] = static_cast<float*>(arrays_[10 + kChannels + c]);
  }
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
    const float x = kPi * (static_cast<float>(i) - static_cast<float>(half)) / static_cast<float>(half);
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
}

void PhaseVocoder::ProcessHop(const float* const* window, float* const* output, double speed,
                              std::int64_t advance, double pitch) {
  if (!transform_ || !transform_->hasSetup()) {
    for (std::uint32_t c = 0; c < kChannels; ++c) std::memset(output[c], 0, hop_ * sizeof(float));
    return;
  }
  // The analysis hop the speed asks for shapes the regions; the phase turns by the frames the
  // window really moved, which average speed × H even when that is not whole.
  const auto analysisHop = static_cast<float>(static_cast<std::int64_t>(speed * hop_));
  const auto rotationHop = static_cast<float>(advance);
  const auto ratio = static_cast<float>(pitch);
  std::memset(power_, 0, bins_ * sizeof(float));
  for (std::uint32_t c = 0; c < kChannels; ++c) AnalyseChannel(window[c], c);
  FindPeakRegions(analysisHop, rotationHop, ratio);
  for (std::uint32_t c = 0; c < kChannels; ++c) SynthesiseChannel(c, output[c], analysisHop, ratio);
  std::swap(currentMap_, previousMap_);
  firstHop_ = false;
}

void PhaseVocoder::AnalyseChannel(const float* x, std::uint32_t channel) {
  float* frame = frame_[channel];
  const std::uint32_t half = size_ / 2;
  // Rotated by half its length, so that the frame's centre is sample 0. Frames that are not
  // finite count as silence.
  for (std::uint32_t i = 0; i < half; ++i) frame[i + half] = window_[i] * Finite(x[i]);
  for (std::uint32_t i = half; i < size_; ++i) frame[i - half] = window_[i] * Finite(x[i]);
  transform_->Forward(frame, frame);

  // Smoothed forwards and then backwards along the bins, the coefficient rising with the octave.
  float* s = scratch_;
  s[0] = s[1] = 0.0f;
  float re = 0.0f;
  float im = 0.0f;
  for (std::uint32_t k = 1; k < bins_; ++k) {
    const float b = coefficients_[k];
    re = (1.0f - b) * frame[2 * k] + b * re;
    im = (1.0f - b) * frame[2 * k + 1] + b * im;
    s[2 * k] = re;
    s[2 * k + 1] = im;
  }
  for (std::uint32_t k = bins_ - 1; k >= 1; --k) {
    const float b = coefficients_[k];
    re = (1.0f - b) * s[2 * k] + b * re;
    im = (1.0f - b) * s[2 * k + 1] + b * im;
    s[2 * k] = re;
    s[2 * k + 1] = im;
  }
  for (std::uint32_t k = 1; k < bins_; ++k) power_[k] += s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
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
  for (std::int32_t i = 1; i <= bins - 2; ++i) {
    const bool rising = p[i] > p[i - 1];
    if (rising) {
      if (p[i + 1] <= p[i] && p[i] > v) {
        peak = i;
        v = p[i];
      }
    } else if (p[i + 1] > p[i] && v > p[i] * coefficients_[i] * d) {
      CloseRegion(a, i, peak, rotationHop, pitch);
      a = i;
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
  float turn = std::fmod(m * kTwoPi * pitch * h / n + rotation_[previousMap_[peak]] -
                             m * kTwoPi * rotationHop / n,
                         kTwoPi);
  rotation_[peak] = Finite(turn);
  regions_[regionCount_++] = PeakRegion{first, peak, m};
}

void PhaseVocoder::ShiftPeakRegions(const float* x, float analysisHop, float pitch) {
  float* y = scratch_;
  std::memset(y, 0, (size_ + 2) * sizeof(float));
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
    for (std::int32_t k = g; k < e; ++k) {
      const float w = (static_cast<float>(k) - m) * h + l;
      const auto j = static_cast<std::int32_t>(w);
      // Rounding may put a share just outside the bins: it is dropped.
      if (j < 0 || j >= bins) continue;
      const float f = w - static_cast<float>(j);
      const float xr = x[2 * k];
      const float xi = x[2 * k + 1];
      const float zr = xr * c - xi * s;
      const float zi = xr * s + xi * c;
      y[2 * j] += zr * (1.0f - f);
      y[2 * j + 1] += zi * (1.0f - f);
      y[2 * j + 2] += zr * f;  // slot `bins` is past the transform's spectrum
      y[2 * j + 3] += zi * f;
    }
  }
  y[0] = y[1] = 0.0f;
}

void PhaseVocoder::InverseTransform(float* y) {
  // FFTW's inverse real plans may allocate work buffers while they run, so the inverse is a
  // Hartley transform made of the forward one: for a spectrum A + iB of a real signal,
  // y = DHT(A − B), and the DHT of a real sequence is Re F − Im F of its forward transform F.
  const std::uint32_t n = size_;
  const std::uint32_t half = bins_;
  float* h = transform_->buffer();
  h[0] = y[0];
  h[half] = y[1];
  for (std::uint32_t k = 1; k < half; ++k) {
    h[k] = y[2 * k] - y[2 * k + 1];
    h[n - k] = y[2 * k] + y[2 * k + 1];
  }
  transform_->Forward();
  const float scale = 1.0f / static_cast<float>(n);
  y[0] = h[0] * scale;
  y[half] = h[1] * scale;
  for (std::uint32_t k = 1; k < half; ++k) {
    const float re = h[2 * k];
    const float im = h[2 * k + 1];
    y[k] = (re - im) * scale;
    y[n - k] = (re + im) * scale;
  }
}

void PhaseVocoder::SynthesiseChannel(std::uint32_t channel, float* out, float analysisHop,
                                     float pitch) {
  ShiftPeakRegions(frame_[channel], analysisHop, pitch);
  float* y = scratch_;
  InverseTransform(y);
  const std::uint32_t before = size_ - hop_;
  const std::uint32_t centre = size_ / 2;
  float* tail = tail_[channel];
  if (firstHop_) {
    for (std::uint32_t i = 0; i < hop_; ++i) out[i] = y[before + i] / window_[centre - hop_ + i];
  } else {
    for (std::uint32_t i = 0; i < hop_; ++i)
      out[i] = y[before + i] * fadeIn_[i] + tail[i] * fadeOut_[i];
  }
  for (std::uint32_t i = 0; i < hop_; ++i) {
    tail[i] = Finite(y[i]);
    out[i] = Finite(out[i]);
  }
}

}  // namespace corvane::audio
