/*
 * Turns a drag position into sound by playing the song at the speed and direction in which the
 * smoothed position moves. Rendering is cut at timer ticks; Tick steps the smoother, takes a
 * velocity from the change in its output, and sets the resampler's ratio, the reader's direction
 * and the fade for the piece that follows. prepareToPlay must succeed before anything but silence
 * comes out, and Restart puts target, smoother and smoothed position on one value so that
 * scrubbing begins at rest.
 */
#include "corvane/engine/scrubbing_audio_source.h"

#include <algorithm>
#include <cmath>

#include "corvane/audio/audio_buffer.h"

namespace corvane::quillfin::engine {

void PositionSmoother::ComputeCoefficients() {
  const double r = std::exp(-M_PI * bandwidth / updateRate);
  // With centre 0 the cosine is 1, so the defaults at 1000 updates a second give r ≈ 0.957,
  // feedback1 ≈ -1.914, feedback2 ≈ 0.916 and inputGain = (1 - r)² ≈ 0.00185. A steady target is
  // then reached exactly.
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
      resampler_(&reader_, kChannels),
      sourceRate_(sourceRate),
      timer_([this] { Tick(); }, kTickSeconds) {
  smoother_.ComputeCoefficients();
}

ScrubbingAudioSource::~ScrubbingAudioSource() = default;

int ScrubbingAudioSource::MaxPieceFrames(double outputRate) {
  // At 44100 a tick lasts 44.1 frames: rounded up to 45, plus one spare, 46.
  return std::max(1, static_cast<int>(std::ceil(kTickSeconds * outputRate)) + 1);
}

double ScrubbingAudioSource::MaxResamplingRatio() const {
  return outputRate_ > 0.0 ? kMaxVelocity * sourceRate_ / outputRate_ : 0.0;
}

void ScrubbingAudioSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
  outputRate_ = sampleRate;
  prepared_ = false;
  // Written as a negation so that a NaN rate is refused as well.
  if (!(sampleRate > 0.0)) return;
  // Room for the song read by the longest piece at the clamp's ratio: a fast drag never grows it.
  reader_.prepareToPlay(samplesPerBlockExpected, sourceRate_);
  resampler_.Prepare(MaxPieceFrames(sampleRate), MaxResamplingRatio());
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
  resampler_.Release();
  reader_.releaseResources();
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
    // Zero velocity alone is not silence: during a fade out the resampler keeps its last ratio and
    // goes on sounding until the ramp ends.
    if (velocity_ == 0.0 && !fadeRamp_.IsRunning()) {
      part.clearActiveBufferRegion();
    } else {
      resampler_.Render(part);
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
    // Advancing after the render lets a tick at the piece's end affect the next piece, not the one
    // just written.
    timer_.Advance(piece);
    done += piece;
  }
}

void ScrubbingAudioSource::setNextReadPosition(juce::int64 samples) {
  const double frames =
      outputRate_ > 0.0 ? static_cast<double>(samples) * sourceRate_ / outputRate_ : 0.0;
  reader_.setNextReadPosition(static_cast<juce::int64>(frames));
  resampler_.Flush();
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
  // A move of 0.0005 s in one tick is a velocity of 0.5; a 44100 song on a 48000 output then gets
  // the ratio 0.459.
  const double v = std::clamp((y - smoothedPosition_) / kTickSeconds, -kMaxVelocity, kMaxVelocity);
  smoothedPosition_ = y;
  if (std::abs(v) > kRestVelocity) {
    if (velocity_ == 0.0) {
      // Moving again during the fade out turns the ramp round at its present gain and leaves the
      // reader where it is. From full rest the reader must first jump to the smoothed position.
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
    resampler_.SetRatio(std::abs(sourceRate_ / outputRate_ * v));
    reader_.SetReverse(v < 0.0 ? 1 : 0);
  } else if (velocity_ != 0.0) {
    // A fade in cut short at gain 0.4 falls from 0.4, not from 1, which avoids a jump in level.
    const double from = fadeRamp_.IsRunning() ? fadeRamp_.GetCurrentGain() : 1.0;
    fadeRamp_.Stop();
    fadeRamp_.StartByRate(kFadeRate, from, 0.0);
    velocity_ = 0.0;
  }
}

}  // namespace corvane::quillfin::engine
