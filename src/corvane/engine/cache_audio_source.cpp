/*
 * Plays cached song frames through a signed read position, so a block may begin before frame 0 or
 * run past the last one. CacheAudioSource splits a block into a leading gap, an audible middle and
 * a trailing gap, then moves on by the block's length. BidirectionalAudioSource keeps no position
 * of its own: for backward play it steps its input back, reads forwards and turns the samples
 * round.
 */
#include "corvane/engine/cache_audio_source.h"

#include <algorithm>

#include "corvane/audio/audio_buffer.h"

namespace corvane::quillfin::engine {
namespace {

// Zeroes frames [first, first + count) of the block's region on every channel.
void ClearFrames(const juce::AudioSourceChannelInfo& block, int first, int count) {
  if (count <= 0) return;
  for (int c = 0; c < block.buffer->getNumChannels(); ++c)
    std::fill_n(block.buffer->getWritePointer(c, block.startSample + first), count, 0.0f);
}

}  // namespace

void CacheAudioSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
  if (cache_ == nullptr) {
    block.clearActiveBufferRegion();
    return;
  }
  const std::int64_t length = static_cast<std::int64_t>(cache_->GetLengthInFrames());
  const std::int64_t count = block.numSamples;
  // With a length of 1000 and a block of 512, position -100 gives first 100 and end 512, and
  // position 900 gives first 0 and end 100. At position 2000 both are 0 and the block is silent.
  // Taking first as the lower bound keeps end from falling below it.
  const std::int64_t first = std::clamp<std::int64_t>(-position_, 0, count);
  const std::int64_t end = std::clamp<std::int64_t>(length - position_, first, count);
  if (end <= first) {
    block.clearActiveBufferRegion();
  } else {
    const int channels = std::min(block.buffer->getNumChannels(),
                                  static_cast<int>(audio::AudioBufferView::kMaxChannels));
    float* pointers[audio::AudioBufferView::kMaxChannels] = {};
    for (int c = 0; c < channels; ++c)
      pointers[c] = block.buffer->getWritePointer(c, block.startSample + static_cast<int>(first));
    audio::AudioBufferView audible(pointers, static_cast<std::uint64_t>(channels),
                                   static_cast<std::uint64_t>(end - first));
    // Here position_ + first is at least 0, as the unsigned cast needs: position -100 gives frame
    // 0.
    const std::uint64_t read =
        cache_->GetAudioChunkCache().Read(static_cast<std::uint64_t>(position_ + first), audible);
    ClearFrames(block, 0, static_cast<int>(first));
    ClearFrames(block, static_cast<int>(end), static_cast<int>(count - end));
    // A stretch not yet decoded: the whole audible part stays silent, never half a block.
    if (read < static_cast<std::uint64_t>(end - first))
      ClearFrames(block, static_cast<int>(first), static_cast<int>(end - first));
  }
  position_ += count;
}

juce::int64 CacheAudioSource::getTotalLength() const {
  return cache_ == nullptr ? 0 : static_cast<juce::int64>(cache_->GetLengthInFrames());
}

void BidirectionalAudioSource::prepareToPlay(int samplesPerBlock, double sampleRate) {
  if (input_ != nullptr) input_->prepareToPlay(samplesPerBlock, sampleRate);
}

void BidirectionalAudioSource::releaseResources() {
  if (input_ != nullptr) input_->releaseResources();
}

void BidirectionalAudioSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
  if (input_ == nullptr) {
    block.clearActiveBufferRegion();
    return;
  }
  if (reverse_ == 0) {
    input_->getNextAudioBlock(block);
    return;
  }
  // At position 1000 with 256 frames, start is 744: frames 744 to 999 are read and 999 sounds
  // first. The read itself moves the input back up to 1000, so start has to be set again
  // afterwards.
  const juce::int64 start = input_->getNextReadPosition() - block.numSamples;
  input_->setNextReadPosition(start);
  input_->getNextAudioBlock(block);
  // getWritePointer drops the buffer's cleared flag, so a buffer already marked silent is left
  // alone.
  if (!block.buffer->hasBeenCleared()) {
    for (int c = 0; c < block.buffer->getNumChannels(); ++c) {
      float* p = block.buffer->getWritePointer(c, block.startSample);
      std::reverse(p, p + block.numSamples);
    }
  }
  input_->setNextReadPosition(start);
}

void BidirectionalAudioSource::setNextReadPosition(juce::int64 frames) {
  if (input_ != nullptr) input_->setNextReadPosition(frames);
}

juce::int64 BidirectionalAudioSource::getNextReadPosition() const {
  return input_ != nullptr ? input_->getNextReadPosition() : 0;
}

juce::int64 BidirectionalAudioSource::getTotalLength() const {
  return input_ != nullptr ? input_->getTotalLength() : 0;
}

}  // namespace corvane::quillfin::engine
