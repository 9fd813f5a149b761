// Tempo sync: the speed follows the host tempo over the sample's tempo map, and a tempo marker
// crossed inside a block changes the speed at its own frame.
#include <gtest/gtest.h>

#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;
using test::P;

constexpr double kRate = 48000.0;

// 100 BPM from the start, 50 BPM from 1 s on.
std::shared_ptr<const TempoMap> TwoTempoMap() {
  auto map = std::make_shared<TempoMap>(100.0, 0.25, TimeSignature{4, 4});
  map->AddTempoMarker(1.0, 50.0, 0.25);
  return map;
}

class TempoSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voice = test::PreparedVoice(kRate, 1024);
    sample = test::IndexSample(4 * 48000, kRate);
    sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  }
  void TearDown() override { log::DrainRealtimeLog(); }

  // The playhead in sample frames.
  double Position() const { return voice->GetPlayhead() * kRate; }
  // Whether the voice plays at `speed` over the next `frames` frames.
  testing::AssertionResult PlaysAt(double speed, std::uint64_t frames = 4800) {
    return test::PlaysAt(*voice, kRate, speed, frames);
  }

  platform::DenormalGuard denormals;
  std::unique_ptr<StandardVoice> voice;
  std::shared_ptr<AudioCacheSample> sample;
};

TEST_F(TempoSyncTest, SpeedIsTheSyncTempoOverTheSamplesTempoExceptWithKeyPrecedence) {
  sample->SetTempoMap(std::make_shared<TempoMap>(100.0, 0.25, TimeSignature{4, 4}));
  voice->SetSync(true);
  voice->SetSyncBpm(120.0);
  voice->Start(sample, 60, 1.0);
  EXPECT_TRUE(PlaysAt(1.2));
  // The speed parameter scales it.
  voice->SetParameter(P::PLAYBACK_SPEED, 0.5);
  EXPECT_TRUE(PlaysAt(0.6));
  // A new host tempo while playing.
  voice->SetSyncBpm(150.0);
  EXPECT_TRUE(PlaysAt(0.75));
  // Method 2 holds the speed at 1 whatever the tempo.
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 2);
  EXPECT_TRUE(PlaysAt(1.0));
  voice->SetSyncBpm(90.0);
  EXPECT_TRUE(PlaysAt(1.0));
  voice->SetParameter(P::PITCH_SHIFTING_METHOD, 1);
  EXPECT_TRUE(PlaysAt(0.45));
  // Sync off goes back to the speed parameter.
  voice->SetSync(false);
  EXPECT_TRUE(PlaysAt(0.5));
  voice->SetSync(true);
  EXPECT_TRUE(PlaysAt(0.45));

  // Rendered, the playhead moves at 1.2 sample seconds per second.
  voice->Stop();
  voice->SetSyncBpm(120.0);
  voice->Start(sample, 60, 1.0);
  (void)test::RenderVoice(*voice, 4800, 480);
  EXPECT_NEAR(voice->GetPlayhead(), 0.12, 1.0 / kRate);
}

TEST_F(TempoSyncTest, AMarkerInsideABlockChangesTheSpeedAtItsFrame) {
  sample->SetTempoMap(TwoTempoMap());
  sample->values[P::START_POSITION] = 0.99;  // 480 frames before the marker at 1 s
  voice->SetSync(true);
  voice->SetSyncBpm(100.0);
  for (std::uint64_t block : {1000u, 1u, 7u, 333u}) {
    SCOPED_TRACE(block);
    voice->Start(sample, 60, 1.0);
    (void)test::RenderVoice(*voice, 1000, block);
    // 480 frames at speed 1 to the marker, then 520 at speed 2.
    EXPECT_NEAR(Position(), 47520 + 480 + 2 * 520, 1e-6);
    // No marker follows: speed 2 from there on.
    EXPECT_TRUE(PlaysAt(2.0, 2000));
    voice->Stop();
  }
}

TEST_F(TempoSyncTest, PlayingBackwardsCrossesMarkersDownwards) {
  sample->SetTempoMap(TwoTempoMap());
  sample->values[P::START_POSITION] = 1.01;  // 480 sample frames after the marker
  sample->values[P::END_POSITION] = 0.0;
  voice->SetSync(true);
  voice->SetSyncBpm(100.0);
  voice->Start(sample, 60, 1.0);
  // Backwards from 1.01 the music before the position is at 50 BPM: speed 2, down to the marker
  // in 240 frames, then 760 at speed 1.
  (void)test::RenderVoice(*voice, 1000, 256);
  EXPECT_NEAR(Position(), 48480 - 480 - 760, 1e-6);
  EXPECT_TRUE(PlaysAt(-1.0));
}

TEST_F(TempoSyncTest, AHostTempoThatArrivesLateStillFindsTheNextMarker) {
  sample->SetTempoMap(TwoTempoMap());
  sample->values[P::START_POSITION] = 0.99;
  voice->SetSync(true);
  voice->Start(sample, 60, 1.0);  // no host tempo yet: the voice's own speed
  EXPECT_TRUE(PlaysAt(1.0, 240));
  voice->SetSyncBpm(100.0);
  // 240 more frames at speed 1 to the marker, then 760 at speed 2.
  (void)test::RenderVoice(*voice, 1000, 64);
  EXPECT_NEAR(Position(), 47520 + 480 + 2 * 760, 1e-6);
}

TEST_F(TempoSyncTest, ANewTempoMapWhilePlayingResyncs) {
  sample->SetTempoMap(std::make_shared<TempoMap>(100.0, 0.25, TimeSignature{4, 4}));
  voice->SetSync(true);
  voice->SetSyncBpm(120.0);
  voice->Start(sample, 60, 1.0);
  EXPECT_TRUE(PlaysAt(1.2));
  voice->SetTempoMap(std::make_shared<TempoMap>(60.0, 0.25, TimeSignature{4, 4}));
  EXPECT_TRUE(PlaysAt(2.0));
  voice->SetTempoMap(nullptr);
  EXPECT_TRUE(PlaysAt(1.0));
}

TEST_F(TempoSyncTest, ASyncedTimedStartCountsItsOffsetInTicks) {
  sample->SetTempoMap(std::make_shared<TempoMap>(120.0, 0.25, TimeSignature{4, 4}));
  sample->values[P::START_POSITION] = 1.0;
  voice->SetSync(true);
  voice->SetSyncBpm(120.0);
  // 960 ticks, a quarter note at 120 BPM: half a second after the start.
  voice->StartAt(sample, 60, 0, 48000, 960, 100);
  EXPECT_DOUBLE_EQ(voice->GetPlayhead(), 1.5);
}

}  // namespace
}  // namespace corvane::audio
