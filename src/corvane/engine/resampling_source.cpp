#include "corvane/engine/resampling_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::quillfin::engine {
namespace {

// Beyond this band around 1 a side filters; within it neither does.
constexpr double kFilterInputAbove = 1.0001;
constexpr double kFilterOutputBelow = 0.9999;
// Frames of room beyond a piece's own input: the frame after its last position, the frames left
// over from the piece before, and rounding.
constexpr int kSpareFrames = 8;

}  // namespace

ResamplingSource::ResamplingSource(juce::AudioSource* input, int channels)
    : input_(input), channels_(std::clamp(channels, 1, kMaxChannels)) {
  UpdateCoefficients();
}

void ResamplingSource::Prepare(int maxOutputFrames, double maxRatio) {
  const double frames = std::ceil(std::max(1, maxOutputFrames) * std::max(1.0, maxRatio));
  capacity_ = static_cast<int>(std::min(frames, 1.0e8)) + kSpareFrames;
  buffer_.setSize(channels_, capacity_, false, true, false);
  Flush();
}

void ResamplingSource::Release() {
  capacity_ = 0;
  buffer_.setSize(channels_, 0);
  Flush();
}

void ResamplingSource::SetRatio(double inputFramesPerOutputFrame) {
  const double ratio = std::max(0.0, inputFramesPerOutputFrame);
  if (ratio == ratio_) return;
  ratio_ = ratio;
  UpdateCoefficients();
}

void ResamplingSource::UpdateCoefficients() {
  // The trapezoidal state-variable form of the bilinear transform of the analogue Butterworth
  // low-pass (damping √2), prewarped to a cut-off at the lower of the two half rates, never below a
  // thousandth of the rate.
  const double cutOff = ratio_ > 1.0 ? 0.5 / ratio_ : 0.5 * ratio_;
  const double g = std::tan(M_PI * std::max(0.001, cutOff));
  gain1_ = 1.0 / (1.0 + g * (g + M_SQRT2));
  gain2_ = g * gain1_;
  gain3_ = g * gain2_;
}

void ResamplingSource::Flush() {
  filled_ = 0;
  position_ = 0;
  fraction_ = 0.0;
  for (int c = 0; c < kMaxChannels; ++c) inputStates_[c] = outputStates_[c] = FilterState{};
}

void ResamplingSource::Render(const juce::AudioSourceChannelInfo& output) {
  if (capacity_ <= 0 || input_ == nullptr) {
    output.clearActiveBufferRegion();
    return;
  }
  const int channels = std::min(channels_, output.buffer->getNumChannels());
  for (int done = 0; done < output.numSamples;)
    done += RenderPart(output, done, output.numSamples - done, channels);
}

int ResamplingSource::RenderPart(const juce::AudioSourceChannelInfo& output, int first, int count,
                                 int channels) {
  DropConsumedInput(channels);
  // Output frame k reads buffer frames p and p + 1 at its position p: as many frames as fit (at
  // least one, the buffer starting at the position now), and the input they need.
  int frames = 0;
  std::int64_t needed = 0;
  {
    std::int64_t position = position_;
    double fraction = fraction_;
    while (frames < count && position + 1 < capacity_) {
      needed = position + 2;
      ++frames;
      fraction += ratio_;
      if (fraction >= 1.0) {
        const double whole = std::floor(fraction);
        position += static_cast<std::int64_t>(whole);
        fraction -= whole;
      }
    }
  }
  if (filled_ < needed) ReadInput(static_cast<int>(needed - filled_), channels);

  float* out[kMaxChannels] = {};
  const float* in[kMaxChannels] = {};
  for (int c = 0; c < channels; ++c) {
    out[c] = output.buffer->getWritePointer(c, output.startSample + first);
    in[c] = buffer_.getReadPointer(c);
  }
  std::int64_t position = position_;
  double fraction = fraction_;
  for (int k = 0; k < frames; ++k) {
    const float alpha = static_cast<float>(fraction);
    for (int c = 0; c < channels; ++c) {
      const float a = in[c][position];
      out[c][k] = a + alpha * (in[c][position + 1] - a);
    }
    fraction += ratio_;
    if (fraction >= 1.0) {
      // Exact: the whole part of a double below 2^52 is a multiple of its unit in the last place.
      const double whole = std::floor(fraction);
      position += static_cast<std::int64_t>(whole);
      fraction -= whole;
    }
  }
  position_ = position;
  fraction_ = fraction;

  if (ratio_ < kFilterOutputBelow) {
    Filter(out, channels, frames, outputStates_);
  } else {
    for (int c = 0; c < channels; ++c) Prime(out[c], frames, outputStates_[c]);
  }
  return frames;
}

void ResamplingSource::DropConsumedInput(int channels) {
  if (position_ >= filled_) {
    // Every buffered frame passed, and perhaps input beyond: read through it, filtered, so that
    // the input filter's state follows the input.
    std::int64_t skip = position_ - filled_;
    filled_ = 0;
    position_ = 0;
    while (skip > 0) {
      const int part = static_cast<int>(std::min<std::int64_t>(skip, capacity_));
      ReadInput(part, channels);
      filled_ = 0;
      skip -= part;
    }
  } else if (position_ > 0) {
    const int keep = filled_ - static_cast<int>(position_);
    for (int c = 0; c < channels_; ++c) {
      float* p = buffer_.getWritePointer(c);
      std::memmove(p, p + position_, static_cast<std::size_t>(keep) * sizeof(float));
    }
    filled_ = keep;
    position_ = 0;
  }
}

void ResamplingSource::ReadInput(int count, int channels) {
  input_->getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer_, filled_, count));
  float* read[kMaxChannels] = {};
  for (int c = 0; c < channels; ++c) read[c] = buffer_.getWritePointer(c, filled_);
  if (ratio_ > kFilterInputAbove) {
    Filter(read, channels, count, inputStates_);
  } else {
    for (int c = 0; c < channels; ++c) Prime(read[c], count, inputStates_[c]);
  }
  filled_ += count;
}

template <int kChannels>
void ResamplingSource::FilterFrames(float* const* samples, int count, FilterState* states) const {
  double band[kChannels], low[kChannels], in[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    band[c] = states[c].band;
    low[c] = states[c].low;
    in[c] = states[c].last;
  }
  // The channels side by side: their independent recursions overlap.
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      in[c] = samples[c][i];
      const double v3 = in[c] - low[c];
      const double v1 = gain1_ * band[c] + gain2_ * v3;
      const double v2 = low[c] + gain2_ * band[c] + gain3_ * v3;
      band[c] = 2.0 * v1 - band[c];
      low[c] = 2.0 * v2 - low[c];
      samples[c][i] = static_cast<float>(v2);
    }
  }
  for (int c = 0; c < kChannels; ++c) states[c] = FilterState{band[c], low[c], in[c]};
}

void ResamplingSource::Filter(float* const* samples, int channels, int count,
                              FilterState* states) const {
  if (channels == 2)
    FilterFrames<2>(samples, count, states);
  else if (channels == 1)
    FilterFrames<1>(samples, count, states);
}

void ResamplingSource::Prime(const float* samples, int count, FilterState& state) {
  if (count <= 0) return;
  // The states of a filter whose output has followed its input: no band-pass part, and the
  // low-pass integrator half a step ahead of the last frame along the signal's slope.
  const double last = samples[count - 1];
  const double before = count > 1 ? samples[count - 2] : state.last;
  state.band = 0.0;
  state.low = last + 0.5 * (last - before);
  state.last = last;
}

}  // namespace corvane::quillfin::engine
