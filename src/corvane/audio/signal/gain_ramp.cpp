#include "corvane/audio/signal/gain_ramp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "corvane/audio/signal/signal_processor.h"
#include "corvane/log/realtime_log.h"

namespace corvane::audio {
namespace {

constexpr const char* kRampRunning =
    "You should stop the current gain ramp before starting a new one";

// The length truncated to a 32-bit integer; lengths beyond its range (or not a number) are held
// at its ends rather than left to an undefined conversion.
std::int64_t FramesOf(double length) {
  if (!(length > 0.0)) return 0;
  if (length >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(length);
}

}  // namespace

void ScaleFrames(const AudioBufferView& view, std::uint64_t first, std::uint64_t count,
                 double gain) {
  const std::uint64_t frames = view.GetNumFrames();
  if (first >= frames || gain == 1.0) return;
  count = std::min(count, frames - first);
  const float g = static_cast<float>(gain);
  for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
    float* p = view.GetChannel(c) + first;
    std::uint64_t k = 0;
    if (gain == 0.0) {
      std::memset(p, 0, count * sizeof(float));
    } else {
      for (; k + 4 <= count; k += 4) {
        p[k] *= g;
        p[k + 1] *= g;
        p[k + 2] *= g;
        p[k + 3] *= g;
      }
      for (; k < count; ++k) p[k] *= g;
    }
  }
}

void GainRamp::StartByDuration(double duration, double from, double to) {
  if (duration <= 0.0) {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "The duration of a ramp: " << duration << " must be a positive value";
    return;
  }
  if (running_) {
    CORVANE_RT_LOG(ERROR, log::Audio) << kRampRunning;
    return;
  }
  length_ = duration * sampleRate_;
  step_ = (to - from) / length_;
  Start(from, to);
}

void GainRamp::StartByRate(double rate, double from, double to) {
  if (rate <= 0.0) {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "The rate gain of a ramp: " << rate << " must be a positive value";
    return;
  }
  if (running_) {
    CORVANE_RT_LOG(ERROR, log::Audio) << kRampRunning;
    return;
  }
  step_ = rate / sampleRate_;
  if (!(from < to)) step_ = -step_;
  length_ = (to - from) / step_;
  Start(from, to);
}

void GainRamp::Start(double from, double to) {
  startGain_ = currentGain_ = from;
  endGain_ = to;
  framesLeft_ = framesTotal_ = FramesOf(length_);
  framesDone_ = 0;
  // The ramp as one piece: from the start gain on its first frame to the gain a whole ramp's
  // steps reach on its last. Gains follow from a frame's place in the ramp, never from the
  // gain a previous call stopped at, so the cut of the calls changes nothing.
  lastGain_ =
      static_cast<double>(static_cast<float>(from + static_cast<double>(framesTotal_) * step_));
  slope_ = framesTotal_ > 1 ? (lastGain_ - from) / static_cast<double>(framesTotal_ - 1) : 0.0;
  running_ = true;
}

double GainRamp::GainAt(std::int64_t index) const {
  if (framesTotal_ <= 1) return startGain_;  // a single frame keeps the start gain
  if (index >= framesTotal_ - 1) return lastGain_;
  return startGain_ + static_cast<double>(index) * slope_;
}

void GainRamp::Apply(const AudioBufferView& view, std::uint64_t first, std::uint64_t count) {
  if (!running_) {
    ScaleFrames(view, first, count, endGain_);
    return;
  }
  const std::uint64_t m = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(framesLeft_));
  if (slope_ == 0.0) {
    ScaleFrames(view, first, m, startGain_);
  } else if (m > 0) {
    const std::uint64_t frames = view.GetNumFrames();
    const std::uint64_t end = first >= frames ? first : std::min(first + m, frames);
    for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
      float* p = view.GetChannel(c);
      for (std::uint64_t i = first; i < end; ++i)
        p[i] *= static_cast<float>(GainAt(framesDone_ + static_cast<std::int64_t>(i - first)));
    }
  }
  framesLeft_ -= static_cast<std::int64_t>(m);
  framesDone_ += static_cast<std::int64_t>(m);
  currentGain_ = GainAt(framesDone_);
  if (framesLeft_ <= 0) {
    currentGain_ = endGain_;
    running_ = false;
    ScaleFrames(view, first + m, count - m, endGain_);
  }
}

}  // namespace corvane::audio
