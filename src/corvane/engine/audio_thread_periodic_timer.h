#pragma once
// A clock of rendered audio and a timer that calls a function at a fixed period of it: time moves
// only as samples are rendered, so what the timer drives happens on the same grid of frames
// whatever the host's block size.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

namespace corvane::quillfin::engine {

class AudioThreadClock {
 public:
  virtual ~AudioThreadClock() = default;
  virtual void Advance(std::int64_t samples) { sampleCount_ += samples; }

  // Seconds of rendered audio: the samples advanced over the rate (0 while the rate is 0).
  double Now() const {
    return sampleRate_ > 0.0 ? static_cast<double>(sampleCount_) / sampleRate_ : 0.0;
  }
  std::int64_t GetSampleCount() const { return sampleCount_; }
  double GetSampleRate() const { return sampleRate_; }
  void SetSampleRate(double rate) { sampleRate_ = rate; }
  // A new rate that keeps the clock time: the count is rescaled from one non-zero rate to another.
  void ChangeSampleRate(double rate) {
    if (sampleRate_ > 0.0 && rate > 0.0 && rate != sampleRate_)
      sampleCount_ =
          static_cast<std::int64_t>(static_cast<double>(sampleCount_) * rate / sampleRate_);
    sampleRate_ = rate;
  }

 private:
  std::int64_t sampleCount_ = 0;
  double sampleRate_ = 0.0;
};

class AudioThreadPeriodicTimer : public AudioThreadClock {
 public:
  // The callback is built here, on the message thread; calling it allocates nothing.
  AudioThreadPeriodicTimer(std::function<void()> callback, double period)
      : callback_(std::move(callback)), period_(period) {}

  // Advances the clock; when the next tick falls within half a sample of the clock time, ticks.
  // (Half, not a whole sample: with a whole one, single-frame blocks would tick a frame before
  // longer blocks, whose pieces end on the tick.)
  void Advance(std::int64_t samples) override {
    AudioThreadClock::Advance(samples);
    if (GetSampleRate() > 0.0 && SamplesToNextTick() < 0.5) {
      callback_();
      lastTick_ = Now();
    }
  }

  // The samples left until the next tick (fractional; negative once it is due).
  double SamplesToNextTick() const { return (period_ - (Now() - lastTick_)) * GetSampleRate(); }
  // The frames of a piece that ends on the next tick: the nearest whole frame, at least one.
  std::int64_t PieceToNextTick() const {
    return std::max<std::int64_t>(1, std::llround(SamplesToNextTick()));
  }

  double GetPeriod() const { return period_; }
  double GetLastTick() const { return lastTick_; }
  void SetLastTick(double seconds) { lastTick_ = seconds; }

 private:
  std::function<void()> callback_;
  double period_;
  double lastTick_ = 0.0;
};

}  // namespace corvane::quillfin::engine
