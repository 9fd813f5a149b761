/*
 * Filters audio in place through recursive second-order sections that share one set of
 * coefficients while each keeps its own history. Setters that affect the response mark the
 * coefficients out of date; the next Process or ProcessFrame goes through Ready, which recomputes
 * them if needed and decides whether to filter or leave the samples alone. Run then gives each
 * channel its own group of sections. The history survives setting changes and Prepare, so
 * ClearState is needed before unrelated audio.
 */
#include "corvane/audio/signal/biquad_filter.h"

#include <cmath>

#include "corvane/log/realtime_log.h"

namespace corvane::audio {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

}  // namespace

// The initializers read sampleRate_ and frequency_, so those members must stay declared before
// twoPiOverRate_, and that one before omega_.
BiquadFilter::BiquadFilter(int type, std::size_t numSections)
    : type_(type),
      twoPiOverRate_(kTwoPi / sampleRate_),
      omega_(twoPiOverRate_ * frequency_),
      sections_(numSections) {}

void BiquadFilter::Prepare(std::uint64_t, double sampleRate) {
  sampleRate_ = sampleRate;
  twoPiOverRate_ = kTwoPi / sampleRate_;
  omega_ = twoPiOverRate_ * frequency_;
  outOfDate_ = true;
}

void BiquadFilter::SetType(int type) {
  type_ = type;
  outOfDate_ = true;
}

void BiquadFilter::SetFrequency(double hz) {
  frequency_ = hz;
  omega_ = twoPiOverRate_ * frequency_;
  outOfDate_ = true;
}

void BiquadFilter::SetQ(double q) {
  q_ = q;
  outOfDate_ = true;
}

void BiquadFilter::SetGainDb(double db) {
  gainDb_ = db;
  // Dividing by 40 instead of 20 gives the square root of the linear gain: PEAKING multiplies by
  // it in b0 and divides by it in a0, so the full gain appears at the centre. For 12 dB it is
  // about 1.995, and its square about 3.98.
  amplitude_ = std::pow(10.0, gainDb_ / 40.0);
  outOfDate_ = true;
}

// The mix is applied to each sample after the recursion, so the coefficients stay up to date.
void BiquadFilter::SetMix(double mix) {
  mix_ = mix;
  bypassed_ = std::fabs(mix) < kEpsilon;
  fullyWet_ = std::fabs(mix - 1.0) < kEpsilon;
}

void BiquadFilter::ClearState() {
  for (Section& section : sections_) section = Section();
}

void BiquadFilter::UpdateCoefficients() {
  const double w = omega_;
  const double cosW = std::cos(w);
  const double alpha = std::sin(w) / (2.0 * q_);
  const double a = amplitude_;
  // Used by the two shelves only.
  const double beta = 2.0 * std::sqrt(a) * alpha;
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (type_) {
    case LOW_PASS:
      // At a quarter of the sample rate with a Q of 0.5, cosW is 0 and alpha 1, so b0, b1, b2
      // become 0.5, 1, 0.5 over an a0 of 2. The normalised 0.25, 0.5, 0.25 add up to 1, which is
      // unity gain at 0 Hz.
      b0 = (1.0 - cosW) / 2.0;
      b1 = 1.0 - cosW;
      b2 = (1.0 - cosW) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case HIGH_PASS:
      b0 = (1.0 + cosW) / 2.0;
      b1 = -(1.0 + cosW);
      b2 = (1.0 + cosW) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BAND_PASS_SKIRT:
      b0 = q_ * alpha;
      b1 = 0.0;
      b2 = -q_ * alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BAND_PASS_PEAK:
      b0 = alpha;
      b1 = 0.0;
      b2 = -alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case NOTCH:
      b0 = 1.0;
      b1 = -2.0 * cosW;
      b2 = 1.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case ALL_PASS:
      b0 = 1.0 - alpha;
      b1 = -2.0 * cosW;
      b2 = 1.0 + alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case PEAKING:
      b0 = 1.0 + alpha * a;
      b1 = -2.0 * cosW;
      b2 = 1.0 - alpha * a;
      a0 = 1.0 + alpha / a;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha / a;
      break;
    case LOW_SHELF:
      b0 = a * ((a + 1.0) - (a - 1.0) * cosW + beta);
      b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW);
      b2 = a * ((a + 1.0) - (a - 1.0) * cosW - beta);
      a0 = (a + 1.0) + (a - 1.0) * cosW + beta;
      a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW);
      a2 = (a + 1.0) + (a - 1.0) * cosW - beta;
      break;
    case HIGH_SHELF:
      b0 = a * ((a + 1.0) + (a - 1.0) * cosW + beta);
      b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
      b2 = a * ((a + 1.0) + (a - 1.0) * cosW - beta);
      a0 = (a + 1.0) - (a - 1.0) * cosW + beta;
      a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
      a2 = (a + 1.0) - (a - 1.0) * cosW - beta;
      break;
    // An unknown type keeps the initial values, which pass the input through unchanged.
    default:
      break;
  }
  // a0 is stored undivided for reference; the recursion uses only the five normalised values.
  coefficients_.a0 = a0;
  coefficients_.a1 = a1 / a0;
  coefficients_.a2 = a2 / a0;
  coefficients_.b0 = b0 / a0;
  coefficients_.b1 = b1 / a0;
  coefficients_.b2 = b2 / a0;
  outOfDate_ = false;
  // Not "greater than 1 - 2^-52" is also true for NaN (a frequency of 0, a Q of 0): invalid too.
  const bool valid = std::fabs(a2 / a0) <= 1.0 - kEpsilon;
  if (!valid && valid_) {
    // Logged when the setting turns invalid, not for every frame of a knob moving through it.
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "Invalid filter coefficients"
        << ", type = " << type_ << ", sample_rate = " << sampleRate_
        << ", frequency = " << frequency_ << ", q = " << q_ << ", db_gain = " << gainDb_;
  }
  valid_ = valid;
}

bool BiquadFilter::Ready() {
  // Returning here leaves outOfDate_ set, so changes made while bypassed cost nothing until the
  // mix rises.
  if (bypassed_) return false;
  // Recomputed before the validity test: a setting that was invalid once must not keep the filter
  // passing audio through after it has become valid again.
  if (outOfDate_) UpdateCoefficients();
  return valid_;
}

std::uint64_t BiquadFilter::Run(const AudioBufferView& view, std::uint64_t first,
                                std::uint64_t count) {
  const std::uint64_t channels = view.GetNumChannels();
  if (channels == 0) return 0;
  // Integer division: 4 sections over 3 channels give one each and leave the fourth idle. With
  // fewer sections than channels the result is 0 and no channel is filtered.
  const std::size_t perChannel = sections_.size() / channels;
  std::uint64_t filtered = 0;
  for (std::uint64_t c = 0; c < channels; ++c) {
    for (std::size_t s = 0; s < perChannel; ++s)
      ProcessSection(sections_[c * perChannel + s], view.GetChannel(c) + first, count);
    if (perChannel > 0) filtered |= std::uint64_t{1} << c;
  }
  return filtered;
}

void BiquadFilter::Process(AudioBufferView& view) {
  if (!Ready()) return;
  const std::uint64_t filtered = Run(view, 0, view.GetNumFrames());
  // A silent input still rings out of the filter's state.
  view.SetSilentMask(view.GetSilentMask() & ~filtered);
}

void BiquadFilter::ProcessFrame(const AudioBufferView& view, std::uint64_t frame) {
  // The range test comes first, so a frame outside the view does not trigger a recomputation.
  if (frame >= view.GetNumFrames() || !Ready()) return;
  Run(view, frame, 1);
}

void BiquadFilter::ProcessSection(Section& section, float* samples, std::uint64_t count) const {
  const Coefficients& k = coefficients_;
  double x1 = section.x1, x2 = section.x2, y1 = section.y1, y2 = section.y2;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The input is read before its slot is overwritten, because the history needs the dry sample.
    const double x = samples[i];
    const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
    // The blend happens in each section, so a second section in series receives the mixed signal
    // of the first. The feedback history keeps the pure filter output y, which makes the recursion
    // independent of the mix.
    samples[i] = static_cast<float>(fullyWet_ ? y : x + (y - x) * mix_);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  section.x1 = x1;
  section.x2 = x2;
  section.y1 = y1;
  section.y2 = y2;
}

}  // namespace corvane::audio
