// The chunk cache on real threads: a writer and readers at once, and contents swapped away under
// a reader. Run under ThreadSanitizer and AddressSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "corvane/audio/cache/chunk_cache.h"

namespace corvane::audio {
namespace {

float Ramp(std::uint64_t channel, std::uint64_t frame) {
  return 1.0f + static_cast<float>(channel) * 0.5f + static_cast<float>(frame);
}

// Every frame a reader sees while the writer fills the cache is either not yet written (0) or
// exactly the written value: no torn chunk, no chunk seen before its frames are in place.
TEST(ChunkCacheThreads, ReadersSeeZerosOrTheWrittenRamp) {
  constexpr std::uint64_t kTotal = 300000;
  constexpr std::uint64_t kChunk = 1024;
  ChunkCache cache(kChunk, kTotal, 2);
  std::atomic<bool> written{false};
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<std::uint64_t> seen{0};

  std::thread writer([&] {
    // Every third chunk is first filled in place; blocks of 700 frames straddle chunk borders,
    // so later pieces land in published chunks while readers copy from them.
    for (std::uint64_t first = 0; first < kTotal; first += 3 * kChunk) {
      const std::uint64_t frames = std::min<std::uint64_t>(kChunk, kTotal - first);
      ASSERT_TRUE(cache.WriteInPlace(first, frames, [&](const AudioBufferView& view) {
        for (std::uint64_t c = 0; c < 2; ++c) {
          for (std::uint64_t k = 0; k < frames; ++k) view.GetChannel(c)[k] = Ramp(c, first + k);
        }
      }));
    }
    AudioBuffer block(2, 700);
    for (std::uint64_t first = 0; first < kTotal; first += 700) {
      const std::uint64_t frames = std::min<std::uint64_t>(700, kTotal - first);
      for (std::uint64_t c = 0; c < 2; ++c) {
        for (std::uint64_t k = 0; k < frames; ++k) block.GetChannel(c)[k] = Ramp(c, first + k);
      }
      cache.Write(first, AudioBufferView::FrameRange(AudioBufferView(block), 0, frames));
    }
    written = true;
  });

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937_64 random(r + 1);
      AudioBuffer buffer(2, 3000);
      bool last = false;
      while (!last) {
        last = written.load();
        const std::uint64_t first = random() % (kTotal + 2000);
        const std::uint64_t frames = 1 + random() % 3000;
        AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, frames);
        cache.Read(first, view);
        for (std::uint64_t c = 0; c < 2; ++c) {
          for (std::uint64_t k = 0; k < frames; ++k) {
            const float v = buffer.GetChannel(c)[k];
            const std::uint64_t frame = first + k;
            if (v == 0.0f) continue;
            if (frame >= kTotal || v != Ramp(c, frame)) ++wrong;
            ++seen;
          }
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(seen.load(), 0u);

  ASSERT_TRUE(cache.IsComplete());
  AudioBuffer all(2, kTotal);
  AudioBufferView view(all);
  EXPECT_EQ(cache.Read(0, view), kTotal);
  for (std::uint64_t k = 0; k < kTotal; ++k) ASSERT_EQ(all.GetChannel(1)[k], Ramp(1, k)) << k;
}

// The owner swaps new contents in again and again and destroys what it swapped out, while an
// "audio thread" keeps reading: every read sees one contents whole, and nothing it reads from is
// freed under it.
TEST(ChunkCacheThreads, SwapWhileAReaderReads) {
  // Reads long enough that a swap and the release of the old contents land inside them.
  constexpr std::uint64_t kFrames = 65536;
  constexpr std::uint64_t kBlock = 49152;
  ChunkCache shared(1024, kFrames, 2);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> torn{0};
  std::atomic<std::uint64_t> reads{0};

  std::thread audio([&] {
    std::mt19937_64 random(5);
    AudioBuffer buffer(2, kBlock);
    while (!done.load()) {
      AudioBufferView view(buffer);
      const std::uint64_t first = random() % (kFrames - kBlock);
      shared.Read(first, view);
      const float value = buffer.GetChannel(0)[0];
      for (std::uint64_t c = 0; c < 2; ++c) {
        for (std::uint64_t k = 0; k < kBlock; ++k) {
          if (buffer.GetChannel(c)[k] != value) ++torn;
        }
      }
      ++reads;
    }
  });

  AudioBuffer fill(2, kFrames);
  for (int round = 1; round <= 300; ++round) {
    auto fresh = std::make_unique<ChunkCache>(1024, kFrames, 2);
    for (std::uint64_t c = 0; c < 2; ++c)
      std::fill_n(fill.GetChannel(c), kFrames, static_cast<float>(round));
    fresh->Write(0, AudioBufferView(fill));
    shared.Swap(*fresh);
    fresh.reset();  // the old contents go here, on this thread
  }
  // Let the reader see the last contents at least once.
  const std::uint64_t before = reads.load();
  while (reads.load() < before + 2) std::this_thread::yield();
  done = true;
  audio.join();
  EXPECT_EQ(torn.load(), 0u);
  AudioBuffer last(2, 1);
  AudioBufferView view(last);
  shared.Read(100, view);
  EXPECT_EQ(last.GetChannel(1)[0], 300.0f);
}

}  // namespace
}  // namespace corvane::audio
