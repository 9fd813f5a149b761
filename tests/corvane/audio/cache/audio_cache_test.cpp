/*
 * Exercises an audio cache that pairs a table of audio chunks with a one-channel table of overview
 * values, eight to a column. The sample rate picks how many audio frames a column spans, and that
 * fixes the overview's length and chunk size. The lookups then run from a time to a column, from
 * the column to its eight values, and from those to a colour. Metadata and tempo map are set
 * separately and can be replaced. A swap exchanges all of this content between two caches, while
 * listeners and the colour provider stay with the object they were set on.
 */
#include "corvane/audio/cache/audio_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "corvane/analysis/overview_colour.h"
#include "support/log_capture.h"

namespace corvane::audio {
namespace {

using Layout = AudioCache::OverviewLayout;

TEST(AudioCache, OverviewLayoutBySampleRate) {
  struct Case {
    double rate;
    std::uint64_t columnFrames, valuesPerChunk;
  };
  // The rates sit on both sides of each limit: 44099 still gets 256 frames a column and 44100 gets
  // 512; 48000 and 96000 belong to the lower step, 48001 and 96001 to the next. A negative rate
  // falls into the lowest step, while NaN lands on the 512 layout.
  const Case cases[] = {
      {0.0, 256, 256},     {22050.0, 256, 256},
      {44099.0, 256, 256}, {44100.0, 512, 128},
      {48000.0, 512, 128}, {48001.0, 1024, 64},
      {88200.0, 1024, 64}, {96000.0, 1024, 64},
      {96001.0, 2048, 32}, {192000.0, 2048, 32},
      {-5.0, 256, 256},    {std::numeric_limits<double>::quiet_NaN(), 512, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The arguments are name, sample rate, length in frames, bit rate and frames per audio chunk.
    // The length plays no part in the layout.
    const AudioCache cache("song.wav", c.rate, 100000, 0, 8192);
    const Layout& layout = cache.GetOverviewLayout();
    EXPECT_EQ(layout.columnFrames, c.columnFrames);
    EXPECT_EQ(layout.valuesPerColumn, 8u);
    // At 44100 Hz an audio chunk of 8192 frames spans 8192 / 512 = 16 columns, and 16 * 8 values
    // make 128.
    EXPECT_EQ(layout.valuesPerChunk, c.valuesPerChunk);
    // One overview chunk holds the columns of one audio chunk.
    EXPECT_EQ(cache.GetOverviewChunkCache().GetChunkFrames(), c.valuesPerChunk);
    EXPECT_EQ(cache.GetOverviewChunkCache().GetNumChannels(), 1u);
  }
}

TEST(AudioCache, ColumnsAreTheLengthRoundedHalfUp) {
  struct Case {
    std::uint64_t frames, columns;
  };
  // With 512 frames a column the step comes at the half: 767 frames give 1 column, 768 give 2.
  // Lengths of 1 and 255 would round to 0 but still give 1, so a cache that has frames has a
  // column to show; 0 frames give none.
  const Case cases[] = {{0, 0},   {1, 1},   {255, 1},  {256, 1},
                        {767, 1}, {768, 2}, {1279, 2}, {1280, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const AudioCache cache("song.wav", 44100.0, c.frames, 0, 8192);
    EXPECT_EQ(AudioCache::CountColumns(c.frames, 512), c.columns);
    EXPECT_EQ(cache.GetOverviewLength(), 8 * c.columns);
    EXPECT_EQ(cache.GetOverviewChunkCache().GetLengthInFrames(), 8 * c.columns);
  }
}

TEST(AudioCache, AThreeMinuteSong) {
  const AudioCache cache("song.flac", 44100.0, 7938000, 1411200, 8192);
  EXPECT_EQ(cache.GetLengthInFrames(), 7938000u);
  EXPECT_DOUBLE_EQ(cache.Duration(), 180.0);
  // 7938000 / 512 is just under 15504, and 15504 * 8 = 124032 values. At 128 values a chunk that
  // makes 969 overview chunks, the same number as the audio table has.
  EXPECT_EQ(cache.GetOverviewLength(), 124032u);  // 15504 columns
  EXPECT_EQ(cache.GetOverviewChunkCache().GetNumChunks(), 969u);
  EXPECT_EQ(cache.GetAudioChunkCache().GetNumChunks(), 969u);
  EXPECT_EQ(cache.GetAudioChunkCache().GetNumChannels(), 2u);
  EXPECT_EQ(cache.GetName(), "song.flac");
  EXPECT_EQ(cache.GetBitRate(), 1411200);
}

TEST(AudioCache, AnEmptyCache) {
  const AudioCache cache("", 0.0, 0, 0, 8192);
  EXPECT_EQ(cache.GetOverviewLayout().columnFrames, 256u);
  EXPECT_EQ(cache.GetOverviewLayout().valuesPerChunk, 256u);
  EXPECT_EQ(cache.GetOverviewLength(), 0u);
  EXPECT_EQ(cache.Duration(), 0.0);
  EXPECT_EQ(cache.GetAudioChunkCache().GetNumChunks(), 0u);
  EXPECT_EQ(cache.GetOverviewChunkCache().GetNumChunks(), 0u);
  // With no columns there is no last one to fall back on, so even times outside the song give an
  // empty list.
  for (double t : {-1.0, 0.0, 1.0, 1e30}) EXPECT_TRUE(cache.GetOverviewBands(t).empty()) << t;
  EXPECT_EQ(cache.GetMetadata(), nullptr);
  EXPECT_EQ(cache.GetAnalysisData().GetTempoMap(), nullptr);
}

// One second at 44100 Hz: 86 columns of 512 frames, overview value i = i.
class OverviewBands : public testing::Test {
 protected:
  // Both arguments count overview values, not audio frames: the overview table stores one value
  // per frame of its single channel.
  void WriteValues(std::uint64_t first, std::uint64_t count) {
    AudioBuffer values(1, count);
    for (std::uint64_t i = 0; i < count; ++i)
      values.GetChannel(0)[i] = static_cast<float>(first + i);
    cache.GetOverviewChunkCache().Write(first, AudioBufferView(values));
  }
  // The eight values expected for a column once the fixture's values are written; column 43 gives
  // 344 to 351.
  static std::vector<float> Column(std::uint64_t column) {
    std::vector<float> values;
    for (std::uint64_t i = 0; i < 8; ++i) values.push_back(static_cast<float>(column * 8 + i));
    return values;
  }
  // The 86 columns cover 44032 frames, so the last 68 frames of the second lie beyond the last
  // column.
  AudioCache cache{"song.wav", 44100.0, 44100, 0, 8192};
};

TEST_F(OverviewBands, TheColumnAtATime) {
  ASSERT_EQ(cache.GetOverviewLength(), 688u);
  WriteValues(0, 688);
  struct Case {
    double seconds;
    std::uint64_t column;
  };
  // The half frames keep rounding in the division from carrying a time over a column's edge. At
  // 0.5 s the frame is 22050, and 22050 / 512 = 43.07 gives column 43. At 1.0 s the frame is
  // 44100, which would be column 86, so the lookup stays at 85. Negative times also give the last
  // column, not the first.
  const Case cases[] = {{0.0, 0},    {511.5 / 44100, 0}, {512.5 / 44100, 1}, {0.5, 43},  {1.0, 85},
                        {100.0, 85}, {-1.0, 85},         {-1e-9, 85},        {1e300, 85}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(cache.GetOverviewBands(c.seconds), Column(c.column));
  }
}

TEST_F(OverviewBands, AColumnNotYetWrittenGivesNothing) {
  WriteValues(0, 128);  // the first overview chunk: columns 0 to 15
  EXPECT_EQ(cache.GetOverviewBands((15 * 512 + 0.5) / 44100), Column(15));
  // Column 16 starts at value 128, the first of the second overview chunk. That chunk has not been
  // made, so the result is an empty list and not eight zeros, which a caller could take for
  // silence.
  EXPECT_TRUE(cache.GetOverviewBands((16 * 512 + 0.5) / 44100).empty());
  EXPECT_TRUE(cache.GetOverviewBands(0.5).empty());
}

TEST(AudioCache, OverviewColour) {
  AudioCache cache("song.wav", 44100.0, 44100, 0, 8192);
  const Color magenta;  // opaque magenta
  // Without a provider a list must hold exactly 8 values to be turned into a colour; 0, 3 and 9
  // values all give the default colour.
  EXPECT_EQ(cache.GetOverviewColour({}), magenta);
  EXPECT_EQ(cache.GetOverviewColour({1, 2, 3}), magenta);
  EXPECT_EQ(cache.GetOverviewColour(std::vector<float>(9, 1.0f)), magenta);

  // The band colour lifted by 0.2 in single precision and limited to 1, opaque.
  for (const std::vector<float>& bands :
       {std::vector<float>(8, 0.0f),
        std::vector<float>{1e-4f, 2e-3f, 0.5f, 0.01f, 0.2f, 3e-5f, 0.7f, 0.1f},
        std::vector<float>(8, 1e6f), std::vector<float>{1e6f, 1e6f, 0, 0, 0, 0, 1e-3f, 1e-3f}}) {
    const analysis::BandColour raw = analysis::BandEnergiesToColour(bands.data());
    const Color colour = cache.GetOverviewColour(bands);
    // The sum is made in float and widened afterwards, because the comparison is exact: adding 0.2
    // in double would differ in the last digits.
    EXPECT_EQ(colour.red, static_cast<double>(std::min(1.0f, raw.red + 0.2f)));
    EXPECT_EQ(colour.green, static_cast<double>(std::min(1.0f, raw.green + 0.2f)));
    EXPECT_EQ(colour.blue, static_cast<double>(std::min(1.0f, raw.blue + 0.2f)));
    EXPECT_EQ(colour.alpha, 1.0);
    EXPECT_LE(colour.red, 1.0);
    EXPECT_GE(colour.red, static_cast<double>(0.2f));
  }

  // A provider answers every list, also one that does not hold 8 values; cleared, the bands
  // decide again.
  std::vector<float> asked;
  cache.SetOverviewColourProvider([&](const std::vector<float>& values) {
    asked = values;
    return Color(10, 20, 30);
  });
  // The provider's colour comes back as it is, neither lifted by 0.2 nor limited to 1.
  EXPECT_EQ(cache.GetOverviewColour({1, 2, 3}), Color(10, 20, 30));
  EXPECT_EQ(asked, (std::vector<float>{1, 2, 3}));
  cache.SetOverviewColourProvider(nullptr);
  EXPECT_EQ(cache.GetOverviewColour({1, 2, 3}), magenta);
}

TEST(AudioCache, MetadataIsSharedAndReplaced) {
  AudioCache cache("song.wav", 44100.0, 100, 0, 8192);
  auto record = std::make_unique<metadata::MetadataValues>();
  record->title = std::string("First");
  cache.SetMetadata(std::move(record));
  const std::shared_ptr<const metadata::MetadataValues> first = cache.GetMetadata();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title, metadata::Optional<std::string>("First"));
  EXPECT_EQ(cache.GetMetadata(), first);  // the same record, shared

  // A weak pointer adds nothing to the use count, so it can watch the first record without
  // disturbing the count checked below.
  const std::weak_ptr<const metadata::MetadataValues> gone = first;
  auto second = std::make_unique<metadata::MetadataValues>();
  second->artist = std::string("Ann");
  cache.SetMetadata(std::move(second));
  EXPECT_EQ(cache.GetMetadata()->artist, metadata::Optional<std::string>("Ann"));
  EXPECT_FALSE(gone.expired());  // still held here
  // The cache let go of the first record: it lives only as long as this holder.
  EXPECT_EQ(first.use_count(), 1);

  // Null is accepted and clears the metadata.
  cache.SetMetadata(nullptr);
  EXPECT_EQ(cache.GetMetadata(), nullptr);
}

TEST(AudioCache, TempoMapIsReplaced) {
  AudioCache cache("song.wav", 44100.0, 100, 0, 8192);
  cache.GetAnalysisData().SetTempoMap(std::make_unique<musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::DefaultTimeSignature));
  ASSERT_NE(cache.GetAnalysisData().GetTempoMap(), nullptr);
  EXPECT_EQ(cache.GetAnalysisData().GetTempoMap()->GetTempoAt(1.0), 120.0);
  cache.GetAnalysisData().SetTempoMap(
      std::make_unique<musical_theory::TempoMap>(90.0, 0.25, musical_theory::DefaultTimeSignature));
  EXPECT_EQ(cache.GetAnalysisData().GetTempoMap()->GetTempoAt(1.0), 90.0);
}

struct Recorder : AudioCache::Listener {
  void OnAudioCacheChanged(std::uint64_t flags, std::uint64_t first, std::uint64_t end) override {
    calls.emplace_back(flags, first, end);
    // The call is recorded before the listener removes itself, so the last notification still
    // shows in calls. The removal happens while the cache is still telling its listeners.
    if (removeFrom != nullptr) removeFrom->RemoveListener(this);
  }
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> calls;
  AudioCache* removeFrom = nullptr;
};

TEST(AudioCache, SwapExchangesTheContentsAndTellsBothSidesListeners) {
  AudioCache application("", 0.0, 0, 0, 8192);
  AudioCache song("/music/song.wav", 48000.0, 20000, 1536000, 8192);
  AudioBuffer audio(2, 20000);
  // Only the last frame of the second channel is set. It lies in the third chunk, so reading it
  // back after the swap shows that the table's far end moved too.
  audio.GetChannel(1)[19999] = 0.5f;
  song.GetAudioChunkCache().Write(0, AudioBufferView(audio));
  AudioBuffer values(1, song.GetOverviewLength());
  // Value 8 is the first value of column 1, which the lookup at frame 512.5 finds after the swap.
  values.GetChannel(0)[8] = 3.0f;
  song.GetOverviewChunkCache().Write(0, AudioBufferView(values));
  auto record = std::make_unique<metadata::MetadataValues>();
  record->title = std::string("Song");
  song.SetMetadata(std::move(record));
  song.GetAnalysisData().SetTempoMap(std::make_unique<musical_theory::TempoMap>(
      128.0, 0.25, musical_theory::DefaultTimeSignature));

  Recorder view, again, other;
  application.AddListener(&view);
  application.AddListener(&view);  // once only
  application.AddListener(&again);
  application.RemoveListener(&other);  // absent: nothing changes
  song.AddListener(&other);
  application.SetOverviewColourProvider([](const std::vector<float>&) { return Color(1, 2, 3); });

  application.Swap(song);

  EXPECT_EQ(application.GetName(), "/music/song.wav");
  EXPECT_EQ(application.GetSampleRate(), 48000.0);
  EXPECT_EQ(application.GetBitRate(), 1536000);
  EXPECT_EQ(application.GetLengthInFrames(), 20000u);
  EXPECT_EQ(application.GetOverviewLayout().columnFrames, 512u);
  EXPECT_EQ(application.GetOverviewLength(), 8u * 39);  // 20000 / 512 rounded half up
  EXPECT_EQ(application.GetMetadata()->title, metadata::Optional<std::string>("Song"));
  EXPECT_EQ(application.GetAnalysisData().GetTempoMap()->GetTempoAt(0.0), 128.0);
  AudioBuffer one(2, 1);
  AudioBufferView oneView(one);
  EXPECT_EQ(application.GetAudioChunkCache().Read(19999, oneView), 1u);
  EXPECT_EQ(one.GetChannel(1)[0], 0.5f);
  EXPECT_EQ(application.GetOverviewBands(512.5 / 48000),
            (std::vector<float>{3, 0, 0, 0, 0, 0, 0, 0}));

  EXPECT_EQ(song.GetName(), "");
  EXPECT_EQ(song.GetSampleRate(), 0.0);
  EXPECT_EQ(song.GetBitRate(), 0);
  EXPECT_EQ(song.GetLengthInFrames(), 0u);
  EXPECT_EQ(song.GetOverviewLayout().columnFrames, 256u);
  EXPECT_EQ(song.GetMetadata(), nullptr);
  EXPECT_EQ(song.GetAnalysisData().GetTempoMap(), nullptr);

  using Call = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // The range runs from 0 to the length the listener's own cache has after the swap: 20000 for the
  // one that received the song, 0 for the other. The listener added twice is told once.
  EXPECT_EQ(view.calls, (std::vector<Call>{{7, 0, 20000}}));
  EXPECT_EQ(again.calls, (std::vector<Call>{{7, 0, 20000}}));
  EXPECT_EQ(other.calls, (std::vector<Call>{{7, 0, 0}}));

  // Listeners and the colour provider stayed with their objects.
  EXPECT_EQ(application.GetOverviewColour({}), Color(1, 2, 3));
  EXPECT_EQ(song.GetOverviewColour({}), Color());

  // Swapping back: the loaded cache's listeners are told (7, 0, 0), a listener may remove itself
  // while it is told.
  view.removeFrom = &application;
  application.Swap(song);
  EXPECT_EQ(view.calls.back(), Call(7, 0, 0));
  EXPECT_EQ(other.calls.back(), Call(7, 0, 20000));
  // The view removed itself during the second swap, so it stays at 2 calls. The listener
  // registered after it reaches 3, which shows that a removal in the middle of a notification does
  // not skip the next listener.
  application.Swap(song);
  EXPECT_EQ(view.calls.size(), 2u);
  EXPECT_EQ(again.calls.size(), 3u);
}

TEST(AudioCache, SwapWithItselfIsRefused) {
  AudioCache cache("/music/a.wav", 44100.0, 100, 0, 8192);
  Recorder listener;
  cache.AddListener(&listener);
  // The capture has to exist before the swap to catch its warning. The comparison with a
  // one-element list also requires that the warning comes just once.
  test::LogCapture log;
  cache.Swap(cache);
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{
                "Attempted to swap audio cache '/music/a.wav' with itself, swap aborted."});
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(cache.GetName(), "/music/a.wav");
  EXPECT_EQ(cache.GetLengthInFrames(), 100u);
}

TEST(AudioCache, Duration) {
  EXPECT_DOUBLE_EQ(AudioCache("a", 48000.0, 24000, 0, 8192).Duration(), 0.5);
  // A rate of 0 gives a duration of 0 even with frames present, where a plain division would give
  // infinity.
  EXPECT_EQ(AudioCache("a", 0.0, 24000, 0, 8192).Duration(), 0.0);
  EXPECT_EQ(AudioCache("a", 44100.0, 0, 0, 8192).Duration(), 0.0);
}

}  // namespace
}  // namespace corvane::audio
