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
  CancelHop();
  vocoder_.Configure(configuration.size, configuration.hop);
  inner_.Prepare(configuration.size, outputSampleRate);
  for (int i = 0; i < 2; ++i) {
    windows_[i].Allocate(2, configuration.size);
    hopBuffers_[i].Allocate(2, configuration.hop);
  }
  windowIndex_ = hopBufferIndex_ = 0;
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

void VornAudioSource::SetSpreadingHops(bool on) {
  if (!on) CancelHop();
  spreadHops_ = on;
}

void VornAudioSource::SetSample(const std::shared_ptr<AudioCacheSample>& sample) {
  CancelHop();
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
  if (next_.begun && requestedSpeed_ != next_.requestedSpeed) CancelHop();
  inner_.SetSpeed(backwards ? -1.0 : 1.0);
  if (speedInEffect_ == 0.0) speedInEffect_ = magnitude;
}

double VornAudioSource::GetSpeed() const {
  return requestedSpeed_ < 0.0 ? -speedInEffect_ : speedInEffect_;
}

void VornAudioSource::SetPitchRatio(double ratio) {
  pitchRatio_ = ratio;
  if (next_.begun && ratio != next_.pitchRatio) CancelHop();
}

void VornAudioSource::Seek(double x) {
  CancelHop();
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
  if (Window().GetNumFrames() == size) ReadInner(Window(), 0, size);
}

void VornAudioSource::ReadInner(AudioBuffer& window, std::uint64_t first, std::uint64_t count) {
  float* channels[2] = {window.GetChannel(0) + first, window.GetChannel(1) + first};
  inner_.Render(AudioBufferView(channels, 2, count));
}

void VornAudioSource::BeginHop(bool undoable) {
  const std::uint32_t size = vocoder_.GetSize();
  const double hop = vocoder_.GetHop();
  next_.requestedSpeed = requestedSpeed_;
  next_.pitchRatio = pitchRatio_;
  next_.innerFrame = inner_.GetFramePosition();
  next_.innerReader = inner_.GetReaderPosition();
  const double speed = std::fabs(requestedSpeed_);
  const auto advance = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::floor(carry_) + std::floor(hop * speed)), size);
  // The N most recent input frames: the window moved on by advance frames, then the new ones.
  AudioBuffer& from = Window();
  AudioBuffer& to = windows_[1 - windowIndex_];
  const auto kept = static_cast<std::uint64_t>(size - advance);
  for (std::uint64_t c = 0; c < 2; ++c)
    std::memcpy(to.GetChannel(c), from.GetChannel(c) + advance, kept * sizeof(float));
  if (advance > 0) ReadInner(to, kept, static_cast<std::uint64_t>(advance));
  const double step = hop * speed;
  next_.carry = carry_ - std::floor(carry_);
  next_.carry += step - std::floor(step);
  next_.speedInEffect = speed;
  if (undoable) vocoder_.SaveState();
  AudioBuffer& output = hopBuffers_[1 - hopBufferIndex_];
  const float* window[2] = {to.GetChannel(0), to.GetChannel(1)};
  float* out[2] = {output.GetChannel(0), output.GetChannel(1)};
  vocoder_.BeginHop(window, out, speed, advance, pitchRatio_);
  next_.begun = true;
}

void VornAudioSource::CommitHop() {
  while (!vocoder_.RunHopStep()) {
  }
  windowIndex_ = 1 - windowIndex_;
  hopBufferIndex_ = 1 - hopBufferIndex_;
  carry_ = next_.carry;
  speedInEffect_ = next_.speedInEffect;
  hopIndex_ = 0;
  next_.begun = false;
}

void VornAudioSource::CancelHop() {
  if (!next_.begun) return;
  vocoder_.RestoreState();
  inner_.RestoreReadPosition(next_.innerFrame, next_.innerReader);
  next_.begun = false;
}

bool VornAudioSource::CanMakeHopsAhead() const {
  if (!spreadHops_ || !sample_ || hopIndex_ < 0) return false;
  const std::shared_ptr<AudioCache>& cache = sample_->GetAudioCache();
  // Audio still being decoded could read otherwise when the hop is due.
  return cache && cache->GetAudioChunkCache().IsComplete();
}

void VornAudioSource::SpreadNextHop() {
  // The read is a step of its own, then come the vocoder's: a share in proportion to the frames
  // of the current hop played so far, all of them by its end.
  constexpr int kSteps = 1 + PhaseVocoder::kHopSteps;
  const auto hop = static_cast<std::int64_t>(vocoder_.GetHop());
  const std::int64_t played = std::clamp<std::int64_t>(hopIndex_, 0, hop);
  const auto due = static_cast<int>((kSteps * played + hop / 2) / hop);
  if (!next_.begun) {
    if (due == 0 || !CanMakeHopsAhead()) return;
    BeginHop(true);
  }
  for (int done = 1 + vocoder_.GetHopStepsDone(); done < due && !vocoder_.IsHopComplete(); ++done)
    vocoder_.RunHopStep();
}

void VornAudioSource::Render(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  const std::uint64_t channels = std::min<std::uint64_t>(view.GetNumChannels(), 2);
  if (Window().GetNumFrames() == 0) {
    AudioBufferView(view).Clear();
    return;
  }
  const auto hop = static_cast<std::int64_t>(vocoder_.GetHop());
  for (std::uint64_t done = 0; done < frames;) {
    if (hopIndex_ < 0 || hopIndex_ >= hop) {
      if (!next_.begun) BeginHop(false);
      CommitHop();
      continue;
    }
    const auto count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(hop - hopIndex_), frames - done);
    const AudioBuffer& played = HopBuffer();
    for (std::uint64_t c = 0; c < channels; ++c) {
      std::memcpy(view.GetChannel(c) + done, played.GetChannel(c) + hopIndex_,
                  count * sizeof(float));
    }
    hopIndex_ += static_cast<std::int64_t>(count);
    position_ += static_cast<double>(count) * speedInEffect_;
    done += count;
  }
  SpreadNextHop();
}

}  // namespace corvane::audio
