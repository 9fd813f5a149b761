#include "corvane/engine/scrubbing_audio_source.h"

#include <algorithm>
#include <cmath>

#include "corvane/audio/audio_buffer.h"

namespace corvane::quillfin::engine {

void PositionSmoother::ComputeCoefficients() {
  const double r = std::exp(-M_PI * bandwidth / updateRate);
  feedback1 = -2.0 * r * std::cos(2.0 * M_PI * centreFrequency / updateRate);
  feedback2 = r * r;
  inputGain = 1.0 + feedback1 + feedback2;
}

double PositionSmoother::Step(double target) {
  const double y = inputGain * target - feedback1 * lastOutput - feedback2 * previousOutput;
  previousOutput = lastOutput;
  lastOutput = y;
  return y;
}

ScrubbingAudioSource::ScrubbingAudioSource(CacheAudioSource* cacheSource, double sourceRate)
    : reader_(cacheSource),
      resampler_(&reader_, false, kChannels),
      sourceRate_(sourceRate),
      timer_([this] { Tick(); }, kTickSeconds) {
  resampler_.setResamplingRatio(1.0);
  smoother_.ComputeCoefficients();
}

ScrubbingAudioSource::~ScrubbingAudioSource() = default;

int ScrubbingAudioSource::MaxPieceFrames(double outputRate) {
  return std::max(1, static_cast<int>(std::ceil(kTickSeconds * outputRate)) + 1);
}

double ScrubbingAudioSource::MaxResamplingRatio() const {
  return outputRate_ > 0.0 ? kMaxVelocity * sourceRate_ / outputRate_ : 0.0;
}

void ScrubbingAudioSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
  outputRate_ = sampleRate;
  prepared_ = false;
  if (!(sampleRate > 0.0)) return;
  // The resampler grows its buffer inside a block when the ratio needs more input than it holds:
  // give it now the input of the longest piece at the clamp's ratio (its own reckoning: the
  // piece × ratio rounded, 3 frames of interpolation and 8 of margin), against its present ratio.
  const double needed = std::ceil(MaxPieceFrames(sampleRate) * MaxResamplingRatio()) + 3.0 + 8.0;
  const int block =
      std::max(samplesPerBlockExpected,
               static_cast<int>(std::ceil(needed / resampler_.getResamplingRatio())) + 1);
  resampler_.prepareToPlay(block, sampleRate);
  timer_.ChangeSampleRate(sampleRate);
  smoother_.updateRate = kUpdateRate;
  smoother_.ComputeCoefficients();
  fadeRamp_.SetSampleRate(sampleRate);
  fadeRamp_.Stop();
  smoother_.Charge(0.0);
  prepared_ = true;
}

void ScrubbingAudioSource::releaseResources() {
  prepared_ = false;
  resampler_.releaseResources();
}

void ScrubbingAudioSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
  if (!prepared_ || timer_.GetSampleRate() <= 0.0) {
    block.clearActiveBufferRegion();
    return;
  }
  int done = 0;
  while (done < block.numSamples) {
    const int piece =
        static_cast<int>(std::min<std::int64_t>(timer_.PieceToNextTick(), block.numSamples - done));
    const juce::AudioSourceChannelInfo part(block.buffer, block.startSample + done, piece);
    if (velocity_ == 0.0 && !fadeRamp_.IsRunning()) {
      part.clearActiveBufferRegion();
    } else {
      resampler_.getNextAudioBlock(part);
      if (fadeRamp_.IsRunning()) {
        float* channels[audio::AudioBufferView::kMaxChannels] = {};
        const int count = std::min(block.buffer->getNumChannels(),
                                   static_cast<int>(audio::AudioBufferView::kMaxChannels));
        for (int c = 0; c < count; ++c)
          channels[c] = block.buffer->getWritePointer(c, part.startSample);
        const audio::AudioBufferView view(channels, static_cast<std::uint64_t>(count),
                                          static_cast<std::uint64_t>(piece));
        fadeRamp_.Apply(view, 0, static_cast<std::uint64_t>(piece));
      }
    }
    timer_.Advance(piece);
    done += piece;
  }
}

void ScrubbingAudioSource::setNextReadPosition(juce::int64 samples) {
  const double frames =
      outputRate_ > 0.0 ? static_cast<double>(samples) * sourceRate_ / outputRate_ : 0.0;
  reader_.setNextReadPosition(static_cast<juce::int64>(frames));
  resampler_.flushBuffers();
}

void ScrubbingAudioSource::Restart(double seconds) {
  targetPosition_ = seconds;
  setNextReadPosition(static_cast<juce::int64>(seconds * outputRate_));
  smoother_.Charge(seconds);
  smoothedPosition_ = seconds;
  timer_.SetLastTick(timer_.Now());
  velocity_ = 0.0;
}

void ScrubbingAudioSource::Tick() {
  ++ticks_;
  const double y = smoother_.Step(targetPosition_);
  const double v = std::clamp((y - smoothedPosition_) / kTickSeconds, -kMaxVelocity, kMaxVelocity);
  smoothedPosition_ = y;
  if (std::abs(v) > kRestVelocity) {
    if (velocity_ == 0.0) {
      if (fadeRamp_.IsRunning()) {
        const double from = fadeRamp_.GetCurrentGain();
        fadeRamp_.Stop();
        fadeRamp_.StartByRate(kFadeRate, from, 1.0);
      } else {
        fadeRamp_.StartByRate(kFadeRate, 0.0, 1.0);
        setNextReadPosition(static_cast<juce::int64>(smoothedPosition_ * outputRate_));
      }
    }
    velocity_ = v;
    resampler_.setResamplingRatio(std::abs(sourceRate_ / outputRate_ * v));
    reader_.SetReverse(v < 0.0 ? 1 : 0);
  } else if (velocity_ != 0.0) {
    const double from = fadeRamp_.IsRunning() ? fadeRamp_.GetCurrentGain() : 1.0;
    fadeRamp_.Stop();
    fadeRamp_.StartByRate(kFadeRate, from, 0.0);
    velocity_ = 0.0;
  }
}

}  // namespace corvane::quillfin::engine
