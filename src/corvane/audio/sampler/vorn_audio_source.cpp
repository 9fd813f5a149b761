#include "corvane/audio/sampler/vorn_audio_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::audio {

VornAudioSource::Configuration VornAudioSource::ConfigurationFor(double outputSampleRate) {
  if (!(outputSampleRate < 128000.0)) {
    return std::isnan(outputSampleRate) ? Configuration{4096, 256} : Configuration{16384, 1024};
  }
  const auto rate = outputSampleRate < 0.0 ? 0 : static_cast<std::int64_t>(outputSampleRate);
  if (rate <= 63999) return {4096, 256};
  return {8192, 512};
}

VornAudioSource::VornAudioSource() {
  inner_.SetSpeed(1.0);
  inner_.SetPitchRatio(1.0);
}

double VornAudioSource::GetMaximumSpeed() const {
  return static_cast<double>(vocoder_.GetSize() - 1) / static_cast<double>(vocoder_.GetHop());
}

void VornAudioSource::Prepare(std::uint64_t /*maxFrames*/, double outputSampleRate) {
  const double oldRate = outputSampleRate_;
  outputSampleRate_ = outputSampleRate;
  const Configuration configuration = ConfigurationFor(outputSampleRate);
  vocoder_.Configure(configuration.size, configuration.hop);
  inner_.Prepare(configuration.size, outputSampleRate);
  window_.Allocate(2, configuration.size);
  hopBuffer_.Allocate(2, configuration.hop);
  hopIndex_ = -1;
  // The window was made anew, so it must be filled again from where playback stands, whether
  // the rate changed or not.
  if (sample_) {
    if (oldRate != 0.0) {
      // Multiplied first, so that an unchanged rate gives the position back exactly.
      Seek(position_ * outputSampleRate / oldRate);
    } else {
      Seek(std::trunc(seekTime_ * outputSampleRate));
    }
  }
}

void VornAudioSource::SetSample(const std::shared_ptr<AudioCacheSample>& sample) {
  sample_ = sample;
  inner_.SetSample(sample);
}

void VornAudioSource::SetPosition(double seconds) {
  seekTime_ = seconds;
  Seek(std::trunc(seconds * outputSampleRate_));
}

double VornAudioSource::GetPosition() const {
  if (outputSampleRate_ == 0.0) return seekTime_;
  const double seconds = position_ / outputSampleRate_;
  return requestedSpeed_ < 0.0 ? 2.0 * seekTime_ - seconds : seconds;
}

void VornAudioSource::SetSpeed(double speed) {
  double magnitude = std::fabs(speed);
  if (std::isnan(magnitude)) magnitude = 0.0;
  magnitude = std::min(magnitude, GetMaximumSpeed());
  const bool backwards = speed < 0.0;
  requestedSpeed_ = backwards ? -magnitude : magnitude;
  inner_.SetSpeed(backwards ? -1.0 : 1.0);
  if (speedInEffect_ == 0.0) speedInEffect_ = magnitude;
}

double VornAudioSource::GetSpeed() const {
  return requestedSpeed_ < 0.0 ? -speedInEffect_ : speedInEffect_;
}

void VornAudioSource::Seek(double x) {
  const std::uint32_t size = vocoder_.GetSize();
  position_ = x;
  const double sign = requestedSpeed_ < 0.0 ? -1.0 : 1.0;
  const double c = x - static_cast<double>(size / 2) * sign;
  const double first = std::floor(c);
  if (sample_ && outputSampleRate_ > 0.0) {
    // The inner source takes seconds and truncates them times the sample's rate: half a frame
    // off the whole frame wanted keeps that from rounding to its neighbour.
    const double rate = sample_->GetSampleRate();
    const double frame = std::trunc(first * rate / outputSampleRate_);
    inner_.SetPosition(rate > 0.0 ? (frame + (frame < 0.0 ? -0.5 : 0.5)) / rate : 0.0);
  }
  carry_ = c - first;
  vocoder_.Reset();
  hopIndex_ = -1;
  if (window_.GetNumFrames() == size) ReadInner(0, size);
}

void VornAudioSource::ReadInner(std::uint64_t first, std::uint64_t count) {
  float* channels[2] = {window_.GetChannel(0) + first, window_.GetChannel(1) + first};
  inner_.Render(AudioBufferView(channels, 2, count));
}

void VornAudioSource::MakeHop() {
  const std::uint32_t size = vocoder_.GetSize();
  const double hop = vocoder_.GetHop();
  speedInEffect_ = std::fabs(requestedSpeed_);
  const auto advance = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::floor(carry_) + std::floor(hop * speedInEffect_)), size);
  for (std::uint64_t c = 0; c < 2; ++c) {
    float* p = window_.GetChannel(c);
    std::memmove(p, p + advance, (size - advance) * sizeof(float));
  }
  carry_ -= std::floor(carry_);
  if (advance > 0) ReadInner(size - advance, advance);
  const float* window[2] = {window_.GetChannel(0), window_.GetChannel(1)};
  float* output[2] = {hopBuffer_.GetChannel(0), hopBuffer_.GetChannel(1)};
  vocoder_.ProcessHop(window, output, speedInEffect_, advance, pitchRatio_);
  const double step = hop * speedInEffect_;
  carry_ += step - std::floor(step);
  hopIndex_ = 0;
}

void VornAudioSource::Render(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  const std::uint64_t channels = std::min<std::uint64_t>(view.GetNumChannels(), 2);
  if (window_.GetNumFrames() == 0) {
    AudioBufferView(view).Clear();
    return;
  }
  const auto hop = static_cast<std::int64_t>(vocoder_.GetHop());
  for (std::uint64_t done = 0; done < frames;) {
    if (hopIndex_ < 0 || hopIndex_ >= hop) {
      MakeHop();
      continue;
    }
    const auto count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(hop - hopIndex_), frames - done);
    for (std::uint64_t c = 0; c < channels; ++c) {
      std::memcpy(view.GetChannel(c) + done, hopBuffer_.GetChannel(c) + hopIndex_,
                  count * sizeof(float));
    }
    hopIndex_ += static_cast<std::int64_t>(count);
    position_ += static_cast<double>(count) * speedInEffect_;
    done += count;
  }
}

}  // namespace corvane::audio
