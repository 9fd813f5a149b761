#pragma once
// The envelope of a timed start: a linear fade-in, full level, a linear fade-out ending with the
// duration, then silence. Frame counts follow from the seconds at the sample rate.

#include <cstdint>

namespace corvane::audio {

class TimedFade {
 public:
  void SetSampleRate(double rate) { sampleRate_ = rate; }
  // The fade-in and fade-out limited to the duration, and every frame count, from the seconds.
  void Update();
  // The gain of the next frame; the frames played stop at the total.
  double Next();
  // The position after the frames played.
  void StorePosition() { position = static_cast<double>(framesPlayed_) / sampleRate_; }
  bool IsComplete() const { return framesPlayed_ >= totalFrames_; }

  double duration = 0.0;
  double fadeIn = 0.0;
  double fadeOut = 0.0;
  double position = 0.0;

  std::int64_t GetFramesPlayed() const { return framesPlayed_; }

 private:
  double sampleRate_ = 1.0;
  double fadeInLimited_ = 0.0;
  double fadeOutLimited_ = 0.0;
  std::int64_t totalFrames_ = 0;
  std::int64_t fadeInFrames_ = 0;
  std::int64_t fadeOutFrames_ = 0;
  std::int64_t framesPlayed_ = 0;
  std::int64_t fadeOutStart_ = 0;
};

}  // namespace corvane::audio
