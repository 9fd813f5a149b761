#pragma once
// The decoded source song as the framework's positionable source: reads frames of the song's audio
// cache at a read position that may lie before the song's start or past its end (silence there),
// and reads a stretch whose chunks are not decoded yet as silence rather than as stale samples.
// BidirectionalAudioSource plays it forwards or backwards.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#include "corvane/audio/cache/audio_cache.h"

namespace corvane::quillfin::engine {

class CacheAudioSource : public juce::PositionableAudioSource {
 public:
  CacheAudioSource() = default;
  explicit CacheAudioSource(const audio::AudioCache* cache) : cache_(cache) {}

  // Not owned; the engine sets it after construction.
  void SetAudioCache(const audio::AudioCache* cache) { cache_ = cache; }
  const audio::AudioCache* GetAudioCache() const { return cache_; }

  void prepareToPlay(int, double) override {}
  void releaseResources() override {}
  // Output frame k is the cache's frame p + k, silence outside the song; the position advances by
  // the block's length in every case (but without a cache, where nothing moves).
  void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

  void setNextReadPosition(juce::int64 frames) override { position_ = frames; }
  juce::int64 getNextReadPosition() const override { return position_; }
  juce::int64 getTotalLength() const override;
  bool isLooping() const override { return false; }
  void setLooping(bool) override {}

 private:
  const audio::AudioCache* cache_ = nullptr;
  std::int64_t position_ = 0;
};

class BidirectionalAudioSource : public juce::PositionableAudioSource {
 public:
  explicit BidirectionalAudioSource(CacheAudioSource* input) : input_(input) {}

  // 0 forwards, 1 backwards.
  void SetReverse(int reverse) { reverse_ = reverse; }
  int GetReverse() const { return reverse_; }

  void prepareToPlay(int samplesPerBlock, double sampleRate) override;
  void releaseResources() override;
  // Forwards the input's block; backwards the block of frames before the read position, in
  // reverse order, leaving the position at the block's start (it may go below 0: silence).
  void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

  void setNextReadPosition(juce::int64 frames) override;
  juce::int64 getNextReadPosition() const override;
  juce::int64 getTotalLength() const override;
  bool isLooping() const override { return false; }
  void setLooping(bool) override {}

 private:
  CacheAudioSource* input_;
  int reverse_ = 0;
};

}  // namespace corvane::quillfin::engine
