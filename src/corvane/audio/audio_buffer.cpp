/*
 * Allocates planar sample storage and works on it through views that hold raw channel pointers, a
 * frame count and a silent mask. Cutting a view by frames or channels copies pointers and mask
 * bits but no samples, so changes made through a cut show in the original storage. Clearing,
 * adding and copying keep the mask in step with the samples, which lets AddFrom skip a silent
 * source. Allocating or replacing a buffer leaves earlier views of it pointing at freed arrays.
 */
#include "corvane/audio/audio_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace corvane::audio {
namespace {

// The mask with the low count bits set.
std::uint64_t LowBits(std::uint64_t count) {
  // Shifting a 64-bit value by 64 is undefined, so a full word is a case of its own. A count of 2
  // gives binary 11, and 0 gives 0.
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Equal pointers count as overlapping here, so adding a range to itself never reaches the restrict
// loop.
bool Overlap(const float* a, const float* b, std::uint64_t count) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t bytes = count * sizeof(float);
  return x < y + bytes && y < x + bytes;
}

// dst[k] += src[k] for ranges that do not overlap: the restrict lets the compiler use full-width
// vector registers over the 16-float groups.
void AddDisjoint16(float* __restrict dst, const float* __restrict src, std::uint64_t groups) {
  for (std::uint64_t g = 0; g < groups; ++g) {
    float* d = dst + g * 16;
    const float* s = src + g * 16;
    for (int k = 0; k < 16; ++k) d[k] += s[k];
  }
}

// Four at a time: all four source values are loaded before any destination value is stored.
void Add4(float* dst, const float* src, std::uint64_t groups) {
  for (std::uint64_t g = 0; g < groups; ++g) {
    float* d = dst + g * 4;
    const float* s = src + g * 4;
    const float s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    const float d0 = d[0] + s0, d1 = d[1] + s1, d2 = d[2] + s2, d3 = d[3] + s3;
    d[0] = d0;
    d[1] = d1;
    d[2] = d2;
    d[3] = d3;
  }
}

// Works in falling group sizes: 39 disjoint samples take two groups of 16, one group of 4 and 3
// single additions. When the ranges overlap, the 16-wide stage is skipped and the same 39 take
// nine groups of 4 and 3 singles.
void AddChannel(float* dst, const float* src, std::uint64_t count) {
  std::uint64_t done = 0;
  if (!Overlap(dst, src, count)) {
    const std::uint64_t groups = count / 16;
    AddDisjoint16(dst, src, groups);
    done = groups * 16;
  }
  const std::uint64_t groups4 = (count - done) / 4;
  Add4(dst + done, src + done, groups4);
  done += groups4 * 4;
  for (; done < count; ++done) dst[done] += src[done];
}

}  // namespace

void AudioBuffer::Allocate(std::uint64_t numChannels, std::uint64_t numFrames) {
  // Built aside first: if an allocation throws, the buffer still has its old arrays and matching
  // counts. Old and new arrays exist together until the move.
  std::vector<std::vector<float, ZeroedAllocator<float>>> channels(numChannels);
  for (auto& channel : channels) channel.resize(numFrames);  // zeros
  channels_ = std::move(channels);
  numChannels_ = numChannels;
  numFrames_ = numFrames;
}

void AudioBuffer::MoveAssign(AudioBuffer& other) noexcept {
  if (&other == this) return;
  // The other buffer goes on reporting its counts although its arrays now belong here, so it needs
  // a new Allocate before a channel is asked of it.
  channels_ = std::move(other.channels_);
  numChannels_ = other.numChannels_;
  numFrames_ = other.numFrames_;
}

AudioBufferView::AudioBufferView(AudioBuffer& buffer)
    : numChannels_(std::min(buffer.GetNumChannels(), kMaxChannels)),
      numFrames_(buffer.GetNumFrames()) {
  // Builds without assertions drop the channels past 64, because numChannels_ is already clipped.
  assert(buffer.GetNumChannels() <= kMaxChannels);
  for (std::uint64_t i = 0; i < numChannels_; ++i) channels_[i] = buffer.GetChannel(i);
}

AudioBufferView::AudioBufferView(float* const* channels, std::uint64_t numChannels,
                                 std::uint64_t numFrames, std::uint64_t silentMask)
    : numChannels_(std::min(numChannels, kMaxChannels)),
      numFrames_(numFrames),
      silentMask_(silentMask) {
  assert(numChannels <= kMaxChannels);
  for (std::uint64_t i = 0; i < numChannels_; ++i) channels_[i] = channels[i];
}

void AudioBufferView::Clear(std::uint64_t firstFrame, std::uint64_t numFrames) {
  // Clipping the start first keeps numFrames_ − first from wrapping below zero. In a view of 100
  // frames, Clear(80, 50) gives first = 80 and count = 20.
  const std::uint64_t first = std::min(firstFrame, numFrames_);
  const std::uint64_t count = std::min(numFrames, numFrames_ - first);
  if (count != 0) {
    for (std::uint64_t i = 0; i < numChannels_; ++i) {
      std::memset(channels_[i] + first, 0, count * sizeof(float));
    }
  }
  if (first == 0 && count == numFrames_) silentMask_ = kAllSilent;
}

void AudioBufferView::AddFrom(const AudioBufferView& source) {
  const std::uint64_t sourceChannels = LowBits(source.numChannels_);
  // Mask bits above the source's channel count are ignored. This return comes before the size
  // check, so a silent source may be smaller than this view; a source without channels also ends
  // here.
  if ((source.silentMask_ & sourceChannels) == sourceChannels) return;
  assert(source.numChannels_ >= numChannels_ && source.numFrames_ >= numFrames_);
  if (numFrames_ != 0) {
    for (std::uint64_t i = 0; i < numChannels_; ++i) {
      AddChannel(channels_[i], source.channels_[i], numFrames_);
    }
  }
  // A sum is known to be silent just where both sides were: masks 11 and 01 leave 01.
  silentMask_ &= source.silentMask_;
}

void AudioBufferView::CopyFrom(const AudioBufferView& source) {
  assert(source.numChannels_ >= numChannels_ && source.numFrames_ >= numFrames_);
  if (numFrames_ != 0) {
    for (std::uint64_t i = 0; i < numChannels_; ++i) {
      // memmove, because a view may be copied onto a shifted range of the same channel.
      std::memmove(channels_[i], source.channels_[i], numFrames_ * sizeof(float));
    }
  }
  silentMask_ = source.silentMask_;
}

AudioBufferView AudioBufferView::FrameRange(const AudioBufferView& source, std::uint64_t firstFrame,
                                            std::uint64_t numFrames) {
  const std::uint64_t first = std::min(firstFrame, source.numFrames_);
  if (first == 0) {
    // The same pointers: a copy, shortened.
    AudioBufferView view = source;
    view.numFrames_ = std::min(source.numFrames_, numFrames);
    return view;
  }
  AudioBufferView view;
  view.numChannels_ = source.numChannels_;
  view.numFrames_ = std::min(source.numFrames_ - first, numFrames);
  for (std::uint64_t i = 0; i < source.numChannels_; ++i)
    view.channels_[i] = source.channels_[i] + first;
  // The mask holds for the cut as well, since part of an all-zero channel is all zeros.
  view.silentMask_ = source.silentMask_;
  return view;
}

AudioBufferView AudioBufferView::ChannelRange(const AudioBufferView& source,
                                              std::uint64_t firstChannel,
                                              std::uint64_t numChannels) {
  const std::uint64_t first = std::min(firstChannel, source.numChannels_);
  AudioBufferView view;
  view.numChannels_ = std::min(source.numChannels_ - first, numChannels);
  view.numFrames_ = source.numFrames_;
  for (std::uint64_t i = 0; i < view.numChannels_; ++i)
    view.channels_[i] = source.channels_[first + i];
  // With mask 1100, two channels from channel 2 get mask 11. A first of 64 leaves no channels, and
  // shifting by it would be undefined, hence the separate case.
  view.silentMask_ = first >= 64 ? 0 : (source.silentMask_ >> first) & LowBits(view.numChannels_);
  return view;
}

void AddSamples(float* to, const float* from, std::uint64_t count) { AddChannel(to, from, count); }

std::pair<float, float> FindMinMax(const float* p, std::uint64_t first, std::uint64_t count) {
  if (count == 0) return {0.0f, 0.0f};
  // Starting from a real sample instead of 0 keeps the result right for ranges wholly above or
  // below zero. If this first value is NaN, all later comparisons fail and both results are NaN.
  float min = p[first];
  float max = min;
  for (std::uint64_t k = first + 1; k < first + count; ++k) {
    const float v = p[k];
    // min never exceeds max, so a value below min cannot also be above max and one branch is
    // enough: {2, −1, 5} gives (−1, 5).
    if (v < min) {
      min = v;
    } else if (v > max) {
      max = v;
    }
  }
  return {min, max};
}

}  // namespace corvane::audio
