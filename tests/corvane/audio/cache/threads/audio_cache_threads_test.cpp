// The application's audio cache on real threads: songs swapped in while an audio thread plays
// from it, and metadata set and read at once. Run under ThreadSanitizer and AddressSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "corvane/audio/cache/audio_cache.h"

namespace corvane::audio {
namespace {

// Reads long enough that a swap and the release of the old song land inside them.
constexpr std::uint64_t kShortest = 65536;
constexpr std::uint64_t kBlock = 49152;

// A decoded "song" whose every sample is its number, at a rate that names it too.
std::unique_ptr<AudioCache> Song(int number) {
  const std::uint64_t frames = kShortest + 512 * static_cast<std::uint64_t>(number % 7);
  auto cache = std::make_unique<AudioCache>("song" + std::to_string(number), 1000.0 * number,
                                            frames, 0, 1024);
  AudioBuffer audio(2, frames);
  for (int c = 0; c < 2; ++c) std::fill_n(audio.GetChannel(c), frames, static_cast<float>(number));
  cache->GetAudioChunkCache().Write(0, AudioBufferView(audio));
  return cache;
}

// Swap moves the songs' chunk caches' contents while the audio thread is inside a read: each read
// sees one song whole, and the swapped-out song, released on the swapping thread right after the
// swap, is never read after it is freed.
TEST(AudioCacheThreads, SwapWhileTheAudioThreadReads) {
  AudioCache application("", 0.0, 0, 0, 1024);
  application.Swap(*Song(1));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> torn{0};
  std::atomic<std::uint64_t> reads{0};

  std::thread audio([&] {
    std::mt19937_64 random(3);
    AudioBuffer block(2, kBlock);
    while (!done.load()) {
      AudioBufferView view(block);
      const std::uint64_t first = random() % (kShortest - kBlock);  // inside every song
      application.GetAudioChunkCache().Read(first, view);
      const float value = block.GetChannel(0)[0];
      for (int c = 0; c < 2; ++c) {
        for (std::uint64_t k = 0; k < kBlock; ++k) {
          if (block.GetChannel(c)[k] != value) ++torn;
        }
      }
      // Queries the audio thread makes; each answer belongs to some song.
      if (application.GetLengthInFrames() < kShortest) ++torn;
      if (application.GetSampleRate() < 1000.0) ++torn;
      if (application.Duration() <= 0.0) ++torn;
      ++reads;
    }
  });

  for (int number = 2; number <= 200; ++number) {
    std::unique_ptr<AudioCache> fresh = Song(number);
    application.Swap(*fresh);
    fresh.reset();  // the previous song goes here, while the audio thread may still be reading
  }
  const std::uint64_t before = reads.load();
  while (reads.load() < before + 2) std::this_thread::yield();
  done = true;
  audio.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(application.GetName(), "song200");
}

// The waveform view reads the overview while the message thread swaps songs of other rates and
// lengths (so other column lengths and overview lengths) in: every answer is one song's.
TEST(AudioCacheThreads, OverviewReadWhileSongsAreSwapped) {
  const double rates[] = {22050.0, 44100.0, 96000.0, 192000.0};
  const auto song = [&](int number) {
    const double rate = rates[number % 4];
    const std::uint64_t frames = 20000 + 3000 * static_cast<std::uint64_t>(number % 5);
    auto cache = std::make_unique<AudioCache>("song", rate, frames, 0, 8192);
    AudioBuffer values(1, cache->GetOverviewLength());
    std::fill_n(values.GetChannel(0), values.GetNumFrames(), static_cast<float>(number));
    cache->GetOverviewChunkCache().Write(0, AudioBufferView(values));
    return cache;
  };
  // What each song answers, by its number.
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> columns;
  for (int number = 0; number <= 100; ++number) {
    const auto cache = song(number);
    lengths.push_back(cache->GetOverviewLength());
    columns.push_back(cache->GetOverviewLayout().columnFrames);
  }

  AudioCache application("", 0.0, 0, 0, 8192);
  application.Swap(*song(0));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<std::uint64_t> reads{0};
  std::thread view([&] {
    std::mt19937 random(7);
    while (!done.load()) {
      const std::vector<float> bands = application.GetOverviewBands((random() % 1000) * 0.001);
      if (bands.size() != 8 || bands[0] < 0.0f || bands[0] > 100.0f) {
        ++wrong;
      } else {
        for (float value : bands)
          if (value != bands[0]) ++wrong;
      }
      const std::uint64_t length = application.GetOverviewLength();
      if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) ++wrong;
      const std::uint64_t column = application.GetOverviewLayout().columnFrames;
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) ++wrong;
      ++reads;
    }
  });
  for (int number = 1; number <= 100; ++number) {
    std::unique_ptr<AudioCache> fresh = song(number);
    application.Swap(*fresh);
    fresh.reset();
    while (reads.load() < static_cast<std::uint64_t>(number)) std::this_thread::yield();
  }
  done = true;
  view.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(application.GetOverviewLength(), lengths[100]);
  EXPECT_EQ(application.GetOverviewBands(0.1), std::vector<float>(8, 100.0f));
}

TEST(AudioCacheThreads, MetadataSetAndReadAtOnce) {
  AudioCache cache("song.wav", 44100.0, 100, 0, 8192);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto record = cache.GetMetadata();
      if (record != nullptr && !record->title.IsSet()) std::abort();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto record = std::make_unique<metadata::MetadataValues>();
    record->title = "Take " + std::to_string(i);
    cache.SetMetadata(std::move(record));
  }
  done = true;
  reader.join();
  EXPECT_EQ(cache.GetMetadata()->title, metadata::Optional<std::string>("Take 1999"));
}

}  // namespace
}  // namespace corvane::audio
