// The cache source and the two-way reader as tables: where each output frame comes from, what is
// silent (before the song, past its end, chunks not decoded yet) and where the position goes.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/engine/cache_audio_source.h"
#include "support/audio_files.h"

namespace corvane::quillfin::engine {
namespace {

constexpr std::int64_t kLength = 20000;  // chunks 0 and 2 of 8,192 frames present, chunk 1 not

// Frame k of the song: k + 1 on the left, −(k + 1) on the right (so 0 is never a song value).
float Left(std::int64_t k) { return static_cast<float>(k + 1); }

std::shared_ptr<audio::AudioCache> SongWithoutChunk1() {
  return test::MakeCache(kLength, 48000.0, [](std::int64_t k) { return Left(k); }, {1});
}

// The expected output: frame k is the song's frame first + k (reversed: first + n − 1 − k) where
// it lies in [audibleFrom, audibleTo) of the song, else 0.
std::vector<float> Expected(std::int64_t first, int n, bool reversed, std::int64_t audibleFrom,
                            std::int64_t audibleTo) {
  std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
  for (int k = 0; k < n; ++k) {
    const std::int64_t frame = reversed ? first + n - 1 - k : first + k;
    if (frame >= audibleFrom && frame < audibleTo) out[static_cast<std::size_t>(k)] = Left(frame);
  }
  return out;
}

std::vector<float> Channel(const juce::AudioBuffer<float>& buffer, int channel, int start, int n) {
  const float* p = buffer.getReadPointer(channel, start);
  return std::vector<float>(p, p + n);
}

TEST(CacheAudioSource, ReadsTheSongAtItsTruePlaceAndSilenceAroundIt) {
  const auto song = SongWithoutChunk1();
  struct Case {
    const char* what;
    std::int64_t position;
    int frames;
    std::int64_t audibleFrom, audibleTo;  // the song frames that may sound
  };
  const Case cases[] = {
      {"inside the song", 100, 50, 0, kLength},
      {"starting before the song", -20, 50, 0, kLength},
      {"running past the end", kLength - 20, 50, 0, kLength},
      {"wholly before the song", -100, 50, 0, 0},
      {"wholly past the end", kLength + 5, 50, 0, 0},
      {"into a chunk not decoded: the whole audible part silent", 8100, 200, 0, 0},
      {"inside a chunk not decoded", 8192 + 10, 50, 0, 0},
      {"in the last, partial chunk", 16384, 50, 0, kLength},
      {"the song's last frames exactly", kLength - 3, 3, 0, kLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheAudioSource source(song.get());
    source.setNextReadPosition(c.position);
    juce::AudioBuffer<float> buffer(2, c.frames + 8);
    buffer.clear();
    // Garbage around and in the region, as a reused buffer holds it.
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < c.frames + 8; ++k) buffer.setSample(ch, k, 99.0f);
    source.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 4, c.frames));
    const auto expected = Expected(c.position, c.frames, false, c.audibleFrom, c.audibleTo);
    EXPECT_EQ(Channel(buffer, 0, 4, c.frames), expected);
    std::vector<float> right = expected;
    for (float& v : right) v = -v;
    EXPECT_EQ(Channel(buffer, 1, 4, c.frames), right);
    EXPECT_EQ(buffer.getSample(0, 3), 99.0f) << "outside the region untouched";
    EXPECT_EQ(buffer.getSample(1, c.frames + 4), 99.0f);
    EXPECT_EQ(source.getNextReadPosition(), c.position + c.frames);
    EXPECT_EQ(source.getTotalLength(), kLength);
  }
}

TEST(CacheAudioSource, WithoutACacheClearsAndStaysPut) {
  CacheAudioSource source;
  source.setNextReadPosition(300);
  juce::AudioBuffer<float> buffer(2, 64);
  for (int k = 0; k < 64; ++k) buffer.setSample(0, k, 1.0f);
  source.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
  EXPECT_EQ(Channel(buffer, 0, 0, 64), std::vector<float>(64, 0.0f));
  EXPECT_TRUE(buffer.hasBeenCleared());
  EXPECT_EQ(source.getNextReadPosition(), 300);
  EXPECT_EQ(source.getTotalLength(), 0);
}

TEST(CacheAudioSource, AWholeBlockOutsideTheSongIsMarkedSilent) {
  const auto song = SongWithoutChunk1();
  for (const std::int64_t position : {std::int64_t{-500}, kLength}) {
    SCOPED_TRACE(position);
    CacheAudioSource source(song.get());
    source.setNextReadPosition(position);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.setSample(0, 0, 1.0f);
    source.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    EXPECT_TRUE(buffer.hasBeenCleared());
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f);
  }
}

TEST(BidirectionalAudioSource, BackwardsPlaysTheFramesBeforeThePositionReversed) {
  const auto song = SongWithoutChunk1();
  struct Case {
    const char* what;
    int reverse;
    std::int64_t position;
    int frames;
    std::int64_t expectedFirst;  // the song frame range read: [expectedFirst, + frames)
    std::int64_t positionAfter;
  };
  const Case cases[] = {
      {"forwards", 0, 1000, 10, 1000, 1010},
      {"backwards inside the song", 1, 1000, 10, 990, 990},
      {"backwards across the start", 1, 5, 10, -5, -5},
      {"backwards before the start", 1, 0, 10, -10, -10},
      {"backwards from past the end", 1, kLength + 4, 10, kLength - 6, kLength - 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheAudioSource cacheSource(song.get());
    BidirectionalAudioSource reader(&cacheSource);
    reader.SetReverse(c.reverse);
    reader.setNextReadPosition(c.position);
    juce::AudioBuffer<float> buffer(2, c.frames);
    reader.getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
    EXPECT_EQ(Channel(buffer, 0, 0, c.frames),
              Expected(c.expectedFirst, c.frames, c.reverse == 1, 0, kLength));
    EXPECT_EQ(reader.getNextReadPosition(), c.positionAfter);
  }
}

TEST(BidirectionalAudioSource, BackwardBlocksJoinIntoOneReversedStream) {
  // However the resampler cuts its reads, the reversed stream is the same.
  const auto song = SongWithoutChunk1();
  CacheAudioSource cacheSource(song.get());
  BidirectionalAudioSource reader(&cacheSource);
  reader.SetReverse(1);
  reader.setNextReadPosition(5000);
  juce::AudioBuffer<float> pieces(2, 100);
  reader.getNextAudioBlock(juce::AudioSourceChannelInfo(&pieces, 0, 37));
  reader.getNextAudioBlock(juce::AudioSourceChannelInfo(&pieces, 37, 63));
  EXPECT_EQ(Channel(pieces, 0, 0, 100), Expected(4900, 100, true, 0, kLength));
  BidirectionalAudioSource none(nullptr);
  none.SetReverse(1);
  pieces.setSample(0, 0, 1.0f);
  none.getNextAudioBlock(juce::AudioSourceChannelInfo(pieces));
  EXPECT_EQ(pieces.getSample(0, 0), 0.0f);
  EXPECT_EQ(none.getNextReadPosition(), 0);
}

}  // namespace
}  // namespace corvane::quillfin::engine
