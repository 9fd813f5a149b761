/*
 * Turns times in seconds into frame counts and walks through them one gain at a time; Next sees a
 * changed time or rate only after Update has run.
 */
#include "corvane/audio/signal/timed_fade.h"

#include <algorithm>

#include "corvane/audio/frame_limits.h"

namespace corvane::audio {

void TimedFade::Update() {
  fadeInLimited_ = std::min(duration, fadeIn);
  // The fade-in has first claim: with duration 3, fadeIn 2 and fadeOut 2, the fade-out keeps only
  // 1.
  fadeOutLimited_ = std::min(duration - fadeInLimited_, fadeOut);
  totalFrames_ = TruncateFrames(sampleRate_ * duration);
  fadeInFrames_ = TruncateFrames(sampleRate_ * fadeInLimited_);
  fadeOutFrames_ = TruncateFrames(fadeOutLimited_ * sampleRate_);
  framesPlayed_ = TruncateFrames(sampleRate_ * position);
  fadeOutStart_ = totalFrames_ - fadeOutFrames_;
}

double TimedFade::Next() {
  const std::int64_t p = framesPlayed_;
  double gain = 0.0;
  if (p < fadeInFrames_) {
    gain = static_cast<double>(p) / static_cast<double>(fadeInFrames_);
  } else if (p < fadeOutStart_) {
    gain = 1.0;
  } else if (p < totalFrames_) {
    // Four fade-out frames give 0.75, 0.5, 0.25 and 0.
    gain = static_cast<double>(fadeOutStart_ + fadeOutFrames_ - 1 - p) /
           static_cast<double>(fadeOutFrames_);
  } else {
    return 0.0;  // the duration has elapsed: the frames played stop here
  }
  ++framesPlayed_;
  return gain;
}

}  // namespace corvane::audio
