/*
 * Turns one knob into settings for a low-pass and a high-pass filter and runs the one on the
 * knob's side of 0.5. Process cuts a block into pieces of at most the prepared length, and
 * ProcessPiece either filters a piece whole, when nothing moves, or frame by frame while the knob,
 * a mix or a crossfade is under way. During a crossfade both filters run, the side being left on a
 * copy in leaving_. The filters themselves hold the present settings, from which the next ones are
 * computed. Prepare must come before Process, which otherwise does nothing.
 */
#include "corvane/audio/signal/combo_filter.h"

#include <algorithm>
#include <cmath>

namespace corvane::audio {
namespace {

constexpr int kLowPassSide = 1;
constexpr int kHighPassSide = 0;

const double kLogLowPassMin = std::log10(ComboFilter::kLowPassMinHz);
const double kLogLowPassMax = std::log10(ComboFilter::kLowPassMaxHz);
const double kLogHighPassMin = std::log10(ComboFilter::kHighPassMinHz);
const double kLogHighPassMax = std::log10(ComboFilter::kHighPassMaxHz);

// 10^(log10 low + (log10 high − log10 low) · x), the logarithms given.
double LogInterpolate(double logLow, double logHigh, double x) {
  return std::pow(10.0, logLow + (logHigh - logLow) * x);
}

// One sample of the side-change crossfade: t runs from 0 (all old) to 1 (all new).
float CrossfadeSample(float oldSample, float newSample, double t) {
  // A piece can outlast the crossfade; the clamp makes its remaining frames all new.
  t = std::clamp(t, 0.0, 1.0);
  return static_cast<float>(oldSample * (1.0 - t) + newSample * t);
}

}  // namespace

ComboFilter::ComboFilter()
    : lowPass_(BiquadFilter::LOW_PASS, 4), highPass_(BiquadFilter::HIGH_PASS, 4) {
  lowPass_.SetFrequency(20000.0);
  lowPass_.SetQ(kQHigh);
  highPass_.SetFrequency(20.0);
  highPass_.SetQ(kQHigh);
  // At 0.5 both mixes come out as 0, so both filters start bypassed.
  settings_ = ComputeSettings(0.5);
  SetTargets(settings_);
}

ComboFilter::Settings ComboFilter::PresentSettings() const {
  return Settings{highPass_.GetQ(), highPass_.GetFrequency(), highPass_.GetMix(),
                  lowPass_.GetQ(),  lowPass_.GetFrequency(),  lowPass_.GetMix()};
}

ComboFilter::Settings ComboFilter::ComputeSettings(double knob) const {
  // Fields that the branches below leave alone keep the filters' present values; a knob above 1
  // changes nothing at all.
  Settings s = PresentSettings();
  const double x = 2.0 * knob;
  // The mix formulas are single precision, as are their 0.9 and 0.1.
  const float xf = static_cast<float>(x);
  if (x < 1.0) {
    // Equal knob steps give equal frequency ratios: a knob of 0.25 makes x 0.5 and lands on the
    // geometric mean of 80 and 17000, about 1166 Hz.
    s.lowPassFrequency = LogInterpolate(kLogLowPassMin, kLogLowPassMax, x);
    s.highPassFrequency = kHighPassMinHz;
    const double f = s.lowPassFrequency;
    // Q falls linearly between 120 and 80 Hz; at 100 Hz it is halfway, about 0.89.
    if (f <= 80.0)
      s.lowPassQ = kQLow;
    else if (f < 120.0)
      s.lowPassQ = (f - 80.0) / (120.0 - 80.0) * (kQHigh - kQLow) + kQLow;
    else
      s.lowPassQ = kQHigh;
    if (xf < 0.9f) {
      s.lowPassMix = 1.0;
    } else {
      // Fades the filter out just below the centre: x = 0.95 gives a mix of about 0.5, and x near
      // 1 gives almost 0.
      s.lowPassMix = static_cast<double>(1.0f - (xf - 0.9f) / 0.1f);
      s.highPassMix = 0.0;
    }
  } else if (x <= 2.0) {
    s.highPassFrequency = LogInterpolate(kLogHighPassMin, kLogHighPassMax, x - 1.0);
    s.highPassQ = s.highPassFrequency > 15000.0 ? kQLow : kQHigh;
    const float above = xf - 1.0f;
    if (above <= 0.1f) {
      // Mirrors the low-pass fade: the mix rises from 0 at the centre to 1 at x = 1.1, so x = 1.05
      // gives about 0.5.
      s.highPassMix = static_cast<double>(1.0f - (0.1f - above) / 0.1f);
      s.lowPassMix = 0.0;
    } else {
      s.highPassMix = 1.0;
    }
  }
  return s;
}

void ComboFilter::SetTargets(const Settings& s) {
  // The comparisons matter because this runs for every frame while something moves: setting an
  // equal Q or frequency would still mark the coefficients out of date and force their
  // trigonometry again.
  if (s.highPassQ != highPass_.GetQ()) highPass_.SetQ(s.highPassQ);
  if (s.highPassFrequency != highPass_.GetFrequency()) highPass_.SetFrequency(s.highPassFrequency);
  if (s.highPassMix != highPass_.GetMix()) highPass_.SetMix(s.highPassMix);
  if (s.lowPassQ != lowPass_.GetQ()) lowPass_.SetQ(s.lowPassQ);
  if (s.lowPassFrequency != lowPass_.GetFrequency()) lowPass_.SetFrequency(s.lowPassFrequency);
  if (s.lowPassMix != lowPass_.GetMix()) lowPass_.SetMix(s.lowPassMix);
}

double ComboFilter::StepKnob(double from, std::uint64_t frames) const {
  // At 48000 Hz, 480 frames reach 0.5, so a full sweep takes 960 frames or 20 ms. The limits below
  // return the target exactly, which the equality tests for a resting knob depend on.
  const double reach = kSlewPerSecond / sampleRate_ * static_cast<double>(frames);
  if (from < targetKnob_) return std::min(from + reach, targetKnob_);
  if (from > targetKnob_) return std::max(from - reach, targetKnob_);
  return from;
}

void ComboFilter::Prepare(std::uint64_t maxFrames, double sampleRate) {
  const double previousRate = sampleRate_;
  sampleRate_ = sampleRate;
  lowPass_.Prepare(maxFrames, sampleRate);
  highPass_.Prepare(maxFrames, sampleRate);
  leaving_.Allocate(kChannels, maxFrames);
  maxFrames_ = maxFrames;
  // Kept to rescale a running crossfade: going from 44100 to 48000 Hz changes the length from 220
  // to 240 frames, and position 110 becomes 120.
  const std::uint64_t previousLength = crossfadeLength_;
  crossfadeLength_ = static_cast<std::uint64_t>(sampleRate * kCrossfadeSeconds);
  if (!prepared_ || crossfadePosition_ >= previousLength) {
    // A finished crossfade (and the first Prepare) stays finished whatever the new length.
    crossfadePosition_ = crossfadeLength_;
  } else if (sampleRate != previousRate && previousLength > 0) {
    // A running one keeps its progress as a share of its length.
    crossfadePosition_ = crossfadePosition_ * crossfadeLength_ / previousLength;
  }
  prepared_ = true;
  // Preparing jumps the knob and both mixes to their targets instead of gliding there.
  currentKnob_ = targetKnob_;
  settings_ = ComputeSettings(currentKnob_);
  SetTargets(settings_);
  // Slewing is switched on again here, so DisableSlewing has an effect only when called after
  // Prepare.
  slewing_ = true;
  mixesMoving_ = false;
}

void ComboFilter::Reset() {
  currentKnob_ = targetKnob_;
  lowPass_.ClearState();
  highPass_.ClearState();
  settings_ = ComputeSettings(currentKnob_);
  SetTargets(settings_);
  mixesMoving_ = false;
}

void ComboFilter::Process(AudioBufferView& view) {
  if (!prepared_ || maxFrames_ == 0) return;
  // At rest on 0.5 the filter leaves every piece untouched.
  if (currentKnob_ == targetKnob_ && std::fabs(currentKnob_ - 0.5) < 1e-6 && !mixesMoving_ &&
      !IsCrossfading())
    return;
  const std::uint64_t frames = view.GetNumFrames();
  bool touched = false;
  // Pieces are limited to maxFrames_ because leaving_ was allocated for that many frames.
  for (std::uint64_t first = 0; first < frames; first += maxFrames_)
    touched |= ProcessPiece(AudioBufferView::FrameRange(view, first, maxFrames_));
  if (touched) {
    const std::uint64_t channels = std::min(kChannels, view.GetNumChannels());
    // Clears the silent bits of the channels handled, at most two: for stereo the cleared bits are
    // binary 11.
    view.SetSilentMask(view.GetSilentMask() & ~((std::uint64_t{1} << channels) - 1));
  }
}

bool ComboFilter::ProcessPiece(AudioBufferView input) {
  AudioBufferView view = AudioBufferView::ChannelRange(input, 0, kChannels);
  const std::uint64_t n = view.GetNumFrames();
  if (n == 0) return false;
  const double start = currentKnob_;
  const double end = StepKnob(start, n);

  // With constant settings the whole piece can go through one filter in a single call.
  if (end == start && !mixesMoving_ && !IsCrossfading()) {
    if (std::fabs(start - 0.5) < 1e-6) return false;
    (start < 0.5 ? lowPass_ : highPass_).Process(view);
    return true;
  }

  // Exactly 0.5 counts as the high-pass side. Crossing back during a crossfade starts a new one
  // from position 0.
  if ((start < 0.5) != (end < 0.5)) {
    leavingSide_ = start < 0.5 ? kLowPassSide : kHighPassSide;
    crossfadePosition_ = 0;
  }
  const bool crossfading = IsCrossfading();
  AudioBufferView old;
  if (crossfading) {
    old = AudioBufferView::FrameRange(AudioBufferView(leaving_), 0, n);
    old = AudioBufferView::ChannelRange(old, 0, view.GetNumChannels());
    // The dry input must be copied before the loop, since the entering filter overwrites view in
    // place.
    old.CopyFrom(view);
    old.SetSilentMask(0);
  }
  BiquadFilter& startSide = start < 0.5 ? lowPass_ : highPass_;
  // leavingSide_ persists between pieces, so a crossfade spanning several keeps the same two
  // filters in their roles.
  BiquadFilter& leavingFilter = leavingSide_ == kLowPassSide ? lowPass_ : highPass_;
  BiquadFilter& enteringFilter = leavingSide_ == kLowPassSide ? highPass_ : lowPass_;
  const bool knobMoves = end != start;
  const double knobStep = (end > start ? kSlewPerSecond : -kSlewPerSecond) / sampleRate_;
  const double mixStep = kSlewPerSecond / sampleRate_;

  for (std::uint64_t i = 0; i < n; ++i) {
    if (knobMoves) {
      // Frame 0 uses the starting knob, and the next piece starts from end, which is n steps on,
      // so cutting a block into pieces leaves the ramp continuous.
      double knob = start + knobStep * static_cast<double>(i);
      knob = end > start ? std::min(knob, end) : std::max(knob, end);
      settings_ = ComputeSettings(knob);
    }
    // Slewing alters this copy only; settings_ keeps the mixes being aimed for.
    Settings applied = settings_;
    if (slewing_) {
      bool moving = false;
      auto slew = [&](double& mix, double present) {
        if (mix == present) return;
        // Each frame moves a mix by at most 50 / rate, about 0.00104 at 48000 Hz, from the value
        // the filter holds now.
        mix = present + std::clamp(mix - present, -mixStep, mixStep);
        moving = true;
      };
      slew(applied.highPassMix, highPass_.GetMix());
      slew(applied.lowPassMix, lowPass_.GetMix());
      // Overwritten on each frame, so the last frame decides whether the next piece may take the
      // constant-settings path.
      mixesMoving_ = moving;
    } else {
      mixesMoving_ = false;
    }
    SetTargets(applied);
    if (!crossfading) {
      startSide.ProcessFrame(view, i);
    } else {
      leavingFilter.ProcessFrame(old, i);
      enteringFilter.ProcessFrame(view, i);
    }
  }

  if (crossfading) {
    const std::uint64_t before = crossfadePosition_;
    crossfadePosition_ = std::min(crossfadePosition_ + n, crossfadeLength_);
    // The length is above 0 here, because crossfading requires a position below it. With a length
    // of 240 and a piece starting at 60, the first frame is 25% new.
    const double length = static_cast<double>(crossfadeLength_);
    for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
      float* out = view.GetChannel(c);
      const float* from = old.GetChannel(c);
      for (std::uint64_t i = 0; i < n; ++i)
        out[i] = CrossfadeSample(from[i], out[i], static_cast<double>(before + i) / length);
    }
  }
  currentKnob_ = end;
  return true;
}

}  // namespace corvane::audio
