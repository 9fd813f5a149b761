// The standard voice on the audio thread: every operation but Prepare (starts, timed starts,
// renders, every parameter, seeks, method switches, glides, tempo sync, releases, stops, resets)
// allocates nothing and locks nothing but the sample's chunks.
#include <gtest/gtest.h>

#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;
using test::P;

TEST(StandardVoiceRealtime, EveryOperationButPrepareAllocatesAndLocksNothing) {
  constexpr double kRate = 48000.0;
  const auto sample = test::MakeSample(
      4 * 44100, 44100.0, [](std::int64_t k) { return static_cast<float>((k % 101) * 0.01 - 0.5); },
      [](std::int64_t k) { return static_cast<float>((k % 37) * 0.02 - 0.3); });
  sample->id = 5;
  auto map = std::make_shared<TempoMap>(100.0, 0.25, TimeSignature{4, 4});
  map->AddTempoMarker(0.5, 120.0, 0.25);
  map->AddTempoMarker(1.0, 90.0, 0.25);
  sample->SetTempoMap(map);
  const std::shared_ptr<const TempoMap> other =
      std::make_shared<TempoMap>(140.0, 0.25, TimeSignature{4, 4});
  test::SampleRecorder sampleReports;
  sample->listener = &sampleReports;

  // The mutexes of the sample's chunks, as one read of every chunk takes them.
  const std::vector<const void*> chunkMutexes =
      corvane::test::ChunkMutexes(sample->GetAudioCache()->GetAudioChunkCache());
  ASSERT_FALSE(chunkMutexes.empty());

  // Made before the voices: a voice reports its last cleared sample when it goes.
  test::VoiceRecorder reports;
  StandardVoice voice;
  StandardVoice partner;
  voice.voiceId = 1;
  partner.voiceId = 2;
  voice.listener = &reports;
  voice.Prepare(512, kRate);
  partner.Prepare(512, kRate);
  AudioBuffer out(2, 512);
  const AudioBufferView all(out);
  const auto render = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      AudioBufferView view = AudioBufferView::FrameRange(all, 0, 1 + (b * 131) % 512);
      voice.Render(view);
    }
  };

  platform::DenormalGuard denormals;
  corvane::test::RealtimeScope scope(chunkMutexes);
  for (int round = 0; round < 3; ++round) {
    sample->values[P::PITCH_SHIFTING_METHOD] = round;
    sample->values[P::START_POSITION] = round == 1 ? 3.0 : 0.25;  // backwards in round 1
    sample->values[P::END_POSITION] = round == 1 ? 0.1 : 3.5;
    sample->values[P::ATTACK] = 0.01;
    sample->values[P::RELEASE] = 0.05;
    sample->values[P::LOOP_START_POSITION] = round == 2 ? 1.0 : -1.0;
    sample->values[P::LOOP_END_POSITION] = round == 2 ? 1.5 : -1.0;
    sample->values[P::LOOP_CROSSFADE] = 0.01;
    voice.SetSync(round != 1);
    voice.SetSyncBpm(110.0 + round);
    voice.Start(sample, 60, 0.8);
    render(20);
    partner.Start(sample, 67, 1.0);
    voice.GlideFrom(partner, 64, 0.05);
    render(20);
    voice.GlideFrom(voice, 72, 0.0);
    for (std::uint32_t i = 0; i < 25; ++i) {
      if (i == P::SEEK_POSITION || i == P::ADSR_ON) continue;
      voice.SetParameter(i, voice.GetParameter(i));
    }
    for (int method : {0, 1, 2, 1}) {
      voice.SetParameter(P::PITCH_SHIFTING_METHOD, method);
      render(3);
    }
    voice.SetParameter(P::SEEK_POSITION, 1.2);
    voice.SetParameter(P::PLAYBACK_SPEED, 1.5);
    voice.SetTempoMap(other);
    voice.SetTempoMap(map);
    voice.SetPitchBend(0.5);
    voice.SetTranspose(-2);
    render(20);
    voice.Release(1.0);
    render(30);
    voice.SetParameter(P::ADSR_ON, 0);
    if (voice.GetState() != Voice::VoiceImpl::IDLE) voice.Stop();
    partner.Stop();

    voice.StartAt(sample, 60, 0, 20000, round * 480, round * 1000);
    render(30);
    voice.Reset();
  }
  // Refusals log into the real-time ring.
  voice.Stop();
  voice.SetParameter(99, 1.0);
  const corvane::test::RealtimeCounts counts = scope.Counted();
  log::DrainRealtimeLog();
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
  EXPECT_GT(counts.allowedLocks, 0u);
  EXPECT_FALSE(reports.reports.empty());
  EXPECT_FALSE(sampleReports.reports.empty());
}

}  // namespace
}  // namespace corvane::audio
