#include "corvane/audio/cache/chunk_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace corvane::audio {
namespace {

constexpr std::uint64_t kAll = AudioBufferView::kAllSilent;

// Frame k of channel c of the written signal.
float Ramp(std::uint64_t channel, std::uint64_t frame) {
  return 1.0f + static_cast<float>(channel) * 0.5f + static_cast<float>(frame);
}

// A buffer holding the ramp from firstFrame on.
AudioBuffer RampBuffer(std::uint64_t channels, std::uint64_t firstFrame, std::uint64_t frames) {
  AudioBuffer buffer(channels, frames);
  for (std::uint64_t c = 0; c < channels; ++c) {
    for (std::uint64_t k = 0; k < frames; ++k) buffer.GetChannel(c)[k] = Ramp(c, firstFrame + k);
  }
  return buffer;
}

// Reads into the whole buffer.
std::uint64_t ReadInto(const ChunkCache& cache, std::uint64_t first, AudioBuffer& buffer) {
  AudioBufferView view(buffer);
  return cache.Read(first, view);
}

AudioBuffer Filled(std::uint64_t channels, std::uint64_t frames, float value) {
  AudioBuffer buffer(channels, frames);
  for (std::uint64_t c = 0; c < channels; ++c) std::fill_n(buffer.GetChannel(c), frames, value);
  return buffer;
}

TEST(ChunkCache, TableGeometry) {
  struct Case {
    std::uint64_t chunk, total, slots;
    bool complete;
  };
  const Case cases[] = {{8192, 20000, 3, false}, {8192, 16384, 2, false}, {8192, 16385, 3, false},
                        {8192, 1, 1, false},     {8192, 0, 0, true},      {0, 100, 0, true},
                        {1, 5, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << " " << c.total);
    const ChunkCache cache(c.chunk, c.total, 2);
    EXPECT_EQ(cache.GetNumChunks(), c.slots);
    EXPECT_EQ(cache.GetLengthInFrames(), c.total);
    EXPECT_EQ(cache.GetNumChannels(), 2u);
    EXPECT_EQ(cache.GetChunkFrames(), c.chunk);
    EXPECT_EQ(cache.IsComplete(), c.complete);
  }
}

TEST(ChunkCache, OneWriteOfEverythingMakesEveryChunk) {
  ChunkCache cache(8192, 20000, 2);
  AudioBuffer source = RampBuffer(2, 0, 20000);
  EXPECT_EQ(cache.Write(0, AudioBufferView(source)), 20000u);
  EXPECT_TRUE(cache.IsComplete());
  AudioBuffer back = Filled(2, 20000, 7.0f);
  EXPECT_EQ(ReadInto(cache, 0, back), 20000u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(0, std::memcmp(back.GetChannel(c), source.GetChannel(c), 20000 * sizeof(float)));
  }
}

// Tables over several slabs of storage, in chunks that fill a slab exactly, that leave part of it
// unused and that are larger than one: chunks written last to first, so slabs are made out of
// order, and every frame read back from where it was written.
TEST(ChunkCache, ChunksOfEverySizeKeepTheirFramesAcrossSlabs) {
  struct Case {
    std::uint64_t chunk, channels, total;
  };
  const Case cases[] = {{8192, 2, 8192 * 70 + 5}, {3000, 3, 3000 * 400}, {600000, 1, 1700000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << " x " << c.channels);
    ChunkCache cache(c.chunk, c.total, c.channels);
    AudioBuffer source = RampBuffer(c.channels, 0, c.total);
    for (std::uint64_t k = cache.GetNumChunks(); k-- > 0;) {
      const std::uint64_t first = k * c.chunk;
      const std::uint64_t count = std::min(c.chunk, c.total - first);
      std::vector<float*> from;
      for (std::uint64_t ch = 0; ch < c.channels; ++ch)
        from.push_back(source.GetChannel(ch) + first);
      const AudioBufferView view(from.data(), c.channels, count);
      ASSERT_EQ(cache.Write(first, view), count);
    }
    EXPECT_TRUE(cache.IsComplete());
    AudioBuffer back = Filled(c.channels, c.total, 7.0f);
    EXPECT_EQ(ReadInto(cache, 0, back), c.total);
    for (std::uint64_t ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(0,
                std::memcmp(back.GetChannel(ch), source.GetChannel(ch), c.total * sizeof(float)));
    }
  }
}

// Writes and reads inside one chunk, across two, across many and at the very end, on a cache of
// 50 frames in chunks of 8 (7 slots, the last one 2 frames used; the table, and with it what is
// stored and read, ends where the last chunk ends, at 56). Each case writes the ramp over
// [first, first + count), then reads [readFirst, readFirst + readCount).
TEST(ChunkCache, ChunkSplits) {
  struct Case {
    const char* name;
    std::uint64_t first, count;     // the write
    std::uint64_t stored, created;  // what Write returns, chunks made
    std::uint64_t readFirst, readCount, copied;
  };
  const Case cases[] = {
      {"inside one chunk", 2, 5, 5, 1, 0, 8, 8},
      {"a whole chunk", 8, 8, 8, 1, 8, 8, 8},
      {"across two chunks", 6, 4, 4, 2, 0, 16, 16},
      {"across many chunks", 3, 40, 40, 6, 0, 48, 48},
      {"at the very end", 48, 2, 2, 1, 48, 2, 2},
      {"past the table: the rest is dropped", 45, 20, 11, 2, 40, 16, 16},
      {"wholly past the table", 56, 4, 0, 0, 48, 10, 0},
      {"a read from a chunk not yet made", 0, 8, 8, 1, 4, 12, 4},
      {"a read past the end of the table", 40, 10, 10, 2, 44, 100, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkCache cache(8, 50, 2);
    AudioBuffer source = RampBuffer(3, c.first, c.count);  // a surplus channel is ignored
    EXPECT_EQ(cache.Write(c.first, AudioBufferView(source)), c.stored);
    // A one-frame read copies exactly when the chunk exists.
    std::uint64_t created = 0;
    AudioBuffer probe(2, 1);
    AudioBufferView probeView(probe);
    for (std::uint64_t f = 0; f < 50; f += 8) created += cache.Read(f, probeView);
    EXPECT_EQ(created, c.created);
    EXPECT_EQ(cache.IsComplete(), false);

    AudioBuffer back = Filled(2, c.readCount, 7.0f);
    AudioBufferView view(back);
    EXPECT_EQ(cache.Read(c.readFirst, view), c.copied);
    for (std::uint64_t k = 0; k < c.readCount; ++k) {
      const std::uint64_t frame = c.readFirst + k;
      const bool written = frame >= c.first && frame < c.first + c.stored;
      for (std::uint64_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(back.GetChannel(ch)[k], written ? Ramp(ch, frame) : 0.0f) << ch << "," << frame;
      }
    }
  }
}

TEST(ChunkCache, AWriteAcrossAChunkBorderSplitsWhereTheChunkEnds) {
  ChunkCache cache(8192, 20000, 2);
  AudioBuffer source = RampBuffer(2, 8150, 100);
  ASSERT_EQ(cache.Write(8150, AudioBufferView(source)), 100u);
  AudioBuffer one(2, 8192);
  // Chunk 0 holds 42 of the frames and chunk 1 the other 58; both chunks exist, chunk 2 not.
  EXPECT_EQ(ReadInto(cache, 0, one), 8192u);
  EXPECT_EQ(one.GetChannel(1)[8191], Ramp(1, 8191));
  EXPECT_EQ(one.GetChannel(0)[8149], 0.0f);
  EXPECT_EQ(ReadInto(cache, 8192, one), 8192u);
  EXPECT_EQ(one.GetChannel(0)[57], Ramp(0, 8192 + 57));
  EXPECT_EQ(one.GetChannel(0)[58], 0.0f);
  EXPECT_EQ(ReadInto(cache, 16384, one), 0u);
}

TEST(ChunkCache, MissingChunksReadAsZerosWithoutTouchingTheSilentMask) {
  ChunkCache cache(8192, 40000, 2);
  AudioBuffer source = RampBuffer(2, 0, 8192);
  cache.Write(0, AudioBufferView(source));
  AudioBuffer back = Filled(2, 16384, 7.0f);
  AudioBufferView view(back);
  view.SetSilentMask(0x2);
  EXPECT_EQ(cache.Read(0, view), 8192u);
  EXPECT_EQ(back.GetChannel(0)[8191], Ramp(0, 8191));
  for (std::uint64_t k = 8192; k < 16384; ++k) ASSERT_EQ(back.GetChannel(1)[k], 0.0f);
  EXPECT_EQ(view.GetSilentMask(), 0x2u);
}

// Past the table a read clears with the view's Clear: wholly past it the view is all-silent,
// partly past it only the part beyond is cleared and the mask stays.
TEST(ChunkCache, ReadsPastTheTableClear) {
  struct Case {
    std::uint64_t cacheFrames, first, frames;
    std::uint64_t copied;
    bool allSilent;
  };
  const Case cases[] = {{0, 0, 16, 0, true},
                        {96, 96, 16, 0, true},
                        {96, 1000000, 16, 0, true},
                        {96, ~std::uint64_t{0} - 4, 16, 0, true},
                        {96, 90, 16, 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cacheFrames << " from " << c.first);
    ChunkCache cache(8, c.cacheFrames, 1);
    AudioBuffer all = Filled(1, 100, 3.0f);
    cache.Write(0, AudioBufferView(all));
    AudioBuffer back = Filled(1, c.frames, 7.0f);
    AudioBufferView view(back);
    EXPECT_EQ(cache.Read(c.first, view), c.copied);
    EXPECT_EQ(view.GetSilentMask(), c.allSilent ? kAll : 0u);
    for (std::uint64_t k = 0; k < c.frames; ++k) {
      ASSERT_EQ(back.GetChannel(0)[k], k < c.copied ? 3.0f : 0.0f) << k;
    }
  }
}

// A view with more channels than the cache gets the common channels and zeros in the rest; a
// source with fewer channels than the cache writes zeros into the cache's other channels.
TEST(ChunkCache, ChannelCountsThatDifferFromTheCache) {
  ChunkCache mono(8, 20, 1);
  AudioBuffer source = RampBuffer(1, 0, 20);
  ASSERT_EQ(mono.Write(0, AudioBufferView(source)), 20u);
  AudioBuffer stereo = Filled(2, 20, 7.0f);
  EXPECT_EQ(ReadInto(mono, 0, stereo), 20u);
  for (std::uint64_t k = 0; k < 20; ++k) {
    EXPECT_EQ(stereo.GetChannel(0)[k], Ramp(0, k));
    EXPECT_EQ(stereo.GetChannel(1)[k], 0.0f);
  }

  ChunkCache two(8, 20, 2);
  AudioBuffer full = Filled(2, 20, 5.0f);
  two.Write(0, AudioBufferView(full));
  ASSERT_EQ(two.Write(4, AudioBufferView(source)), 20u);  // the table holds 24 frames
  AudioBuffer back = Filled(2, 20, 7.0f);
  ReadInto(two, 0, back);
  for (std::uint64_t k = 0; k < 20; ++k) {
    EXPECT_EQ(back.GetChannel(0)[k], k < 4 ? 5.0f : Ramp(0, k - 4)) << k;
    EXPECT_EQ(back.GetChannel(1)[k], k < 4 ? 5.0f : 0.0f) << k;
  }

  // A view with no channels reads nothing but still counts the frames it could have had.
  AudioBufferView none;
  EXPECT_EQ(two.Read(0, none), 0u);
}

TEST(ChunkCache, CompleteWhenTheLastChunkIsMade) {
  ChunkCache cache(8, 20, 2);
  AudioBuffer piece = Filled(2, 4, 1.0f);
  cache.Write(16, AudioBufferView(piece));
  cache.Write(0, AudioBufferView(piece));
  EXPECT_FALSE(cache.IsComplete());
  cache.Write(4, AudioBufferView(piece));  // chunk 0 again
  EXPECT_FALSE(cache.IsComplete());
  cache.Write(12, AudioBufferView(piece));  // chunk 1
  EXPECT_TRUE(cache.IsComplete());
  AudioBuffer empty(2, 0);
  EXPECT_EQ(cache.Write(0, AudioBufferView(empty)), 0u);
  EXPECT_TRUE(cache.IsComplete());
}

// On a cache of 20 frames in chunks of 8: only frames inside one chunk that no write has made are
// lent, as zeros, and become that chunk with what the fill left; anything else calls no fill.
TEST(ChunkCache, WritesInPlaceOnlyIntoAChunkNotMadeYet) {
  ChunkCache cache(8, 20, 2);
  const std::uint64_t before = cache.GetVersion();
  bool zeros = false;
  EXPECT_TRUE(cache.WriteInPlace(10, 5, [&](const AudioBufferView& view) {
    ASSERT_EQ(view.GetNumChannels(), 2u);
    ASSERT_EQ(view.GetNumFrames(), 5u);
    zeros = std::all_of(view.GetChannel(1), view.GetChannel(1) + 5, [](float v) { return v == 0; });
    for (std::uint64_t c = 0; c < 2; ++c) {
      for (std::uint64_t k = 0; k < 5; ++k) view.GetChannel(c)[k] = Ramp(c, 10 + k);
    }
  }));
  EXPECT_TRUE(zeros);
  EXPECT_NE(cache.GetVersion(), before);
  AudioBuffer back = Filled(2, 8, 7.0f);
  EXPECT_EQ(ReadInto(cache, 8, back), 8u);
  for (std::uint64_t k = 0; k < 8; ++k) {
    const bool written = k >= 2 && k < 7;
    EXPECT_EQ(back.GetChannel(0)[k], written ? Ramp(0, 8 + k) : 0.0f) << k;
    EXPECT_EQ(back.GetChannel(1)[k], written ? Ramp(1, 8 + k) : 0.0f) << k;
  }

  struct Refused {
    std::uint64_t first, frames;
  } refused[] = {{8, 1}, {6, 4}, {14, 3}, {24, 1}, {0, 0}};  // made, across, past the table, empty
  for (const auto& r : refused) {
    bool called = false;
    EXPECT_FALSE(cache.WriteInPlace(r.first, r.frames, [&](const AudioBufferView&) {
      called = true;
    })) << r.first;
    EXPECT_FALSE(called) << r.first;
  }
  EXPECT_FALSE(cache.IsComplete());
  EXPECT_TRUE(cache.WriteInPlace(0, 8, [](const AudioBufferView&) {}));
  EXPECT_TRUE(cache.WriteInPlace(16, 4, [](const AudioBufferView&) {}));
  EXPECT_TRUE(cache.IsComplete());
}

// A fill that throws makes no chunk and leaves no frames behind for the write that makes it later.
TEST(ChunkCache, AFillThatThrowsLeavesZerosForTheNextWrite) {
  ChunkCache cache(8, 16, 2);
  EXPECT_THROW(cache.WriteInPlace(8, 8,
                                  [](const AudioBufferView& view) {
                                    std::fill_n(view.GetChannel(0), 8, 5.0f);
                                    throw std::bad_alloc();
                                  }),
               std::bad_alloc);
  AudioBuffer back = Filled(2, 8, 7.0f);
  EXPECT_EQ(ReadInto(cache, 8, back), 0u);
  AudioBuffer piece = Filled(2, 2, 1.0f);
  cache.Write(8, AudioBufferView(piece));
  EXPECT_EQ(ReadInto(cache, 8, back), 8u);
  EXPECT_EQ(back.GetChannel(0)[1], 1.0f);
  EXPECT_EQ(back.GetChannel(0)[2], 0.0f);
  EXPECT_EQ(back.GetChannel(0)[7], 0.0f);
}

TEST(ChunkCache, SwapExchangesFramesAndGeometry) {
  ChunkCache a(8, 20, 2);
  ChunkCache b(16, 100, 1);
  AudioBuffer ones = Filled(2, 20, 1.0f);
  AudioBuffer twos = Filled(1, 100, 2.0f);
  a.Write(0, AudioBufferView(ones));
  b.Write(0, AudioBufferView(twos));
  a.Swap(b);
  EXPECT_EQ(a.GetLengthInFrames(), 100u);
  EXPECT_EQ(a.GetNumChannels(), 1u);
  EXPECT_EQ(a.GetChunkFrames(), 16u);
  EXPECT_TRUE(a.IsComplete());
  EXPECT_EQ(b.GetLengthInFrames(), 20u);
  EXPECT_EQ(b.GetNumChannels(), 2u);
  AudioBuffer back(2, 1);
  ReadInto(a, 99, back);
  EXPECT_EQ(back.GetChannel(0)[0], 2.0f);
  ReadInto(b, 19, back);
  EXPECT_EQ(back.GetChannel(1)[0], 1.0f);
  a.Swap(a);
  EXPECT_EQ(a.GetLengthInFrames(), 100u);
}

}  // namespace
}  // namespace corvane::audio
