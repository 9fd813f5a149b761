// The metronome graph as the engine builds it: a metronome node (id 0) feeding a sampler node (id
// 1) that plays the high click for note 0 and the low click for note 1. Clicks sound from the
// frames of the beats in blocks of any length, and steady-state blocks allocate, free and lock
// nothing while the tempo map is replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "corvane/audio/graph/graph.h"
#include "corvane/audio/graph/sample_metronome_node.h"
#include "corvane/audio/graph/sampler_node.h"
#include "corvane/audio/sampler/sampler_fixture.h"
#include "corvane/platform/denormals.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;
using test::ScriptedVoice;

constexpr double kRate = 44100.0;
constexpr std::int64_t kClickFrames = 2000;

std::shared_ptr<const TempoMap> Map(double bpm) {
  return std::make_shared<const TempoMap>(bpm, 0.25, TimeSignature(4, 4));
}

class MetronomeGraphTest : public ::testing::Test {
 protected:
  void Build(std::uint64_t maxFrames) {
    metronome = std::make_shared<SampleMetronomeNode>(0, "MetronomeNode", 100);
    sampler = std::make_shared<SamplerNode>(
        1, "SamplerNode", 2, 1, 3,
        [] {
          auto voice = std::make_unique<ScriptedVoice>(1.0f);
          voice->endAfter = kClickFrames;
          return voice;
        },
        GetDefaultSampleDefinition());
    for (std::int32_t note : {0, 1}) {
      auto click = test::CacheSample();
      click->id = note;
      click->lowNote = click->highNote = static_cast<std::uint16_t>(note);
      sampler->AddSample(click);
    }
    started.reserve(4096);
    rises.reserve(4096);
    sampler->GetSampler().SetVoiceStartedCallback(
        [this](const std::shared_ptr<Sample>& sample, Voice&) { started.push_back(sample->id); });
    graph.AddNode(sampler);
    graph.AddNode(metronome);
    ASSERT_TRUE(graph.Connect({0, 0, 1, 0, Graph::ConnectionKind::EVENT}));
    graph.Prepare(maxFrames, kRate);
    graph.Reset();
    output = AudioBuffer(SamplerNode::kNumOutputs, maxFrames);
  }

  // Plays frames [frame, frame + count) of the song in one block; the frames at which channel 0
  // rises from silence are recorded.
  void Block(std::int64_t frame, std::uint64_t count, const Event* tempoMap = nullptr) {
    if (tempoMap) graph.GetEventBuffer().Push(0, *tempoMap);
    graph.GetEventBuffer().Push(
        0, Event::Make(0, SampleTransportEvent{
                              frame / kRate, (frame + static_cast<std::int64_t>(count)) / kRate}));
    AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(output), 0, count);
    graph.Process(view);
    const float* samples = output.GetChannel(0);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (samples[i] != 0.0f && last == 0.0f) rises.push_back(frame + static_cast<std::int64_t>(i));
      last = samples[i];
    }
  }

  void Play(std::int64_t totalFrames, std::uint64_t blockFrames, const Event& tempoMap) {
    for (std::int64_t f = 0; f < totalFrames; f += static_cast<std::int64_t>(blockFrames))
      Block(f, blockFrames, f == 0 ? &tempoMap : nullptr);
  }

  void ExpectClicksOnTheBeats(std::size_t beats) {
    ASSERT_EQ(rises.size(), beats);
    for (std::size_t k = 0; k < beats; ++k) {
      SCOPED_TRACE(k);
      EXPECT_LE(std::llabs(rises[k] - static_cast<std::int64_t>(22050 * k)), 1);
    }
    ASSERT_EQ(started.size(), beats);
    for (std::size_t k = 0; k < beats; ++k) EXPECT_EQ(started[k], k % 4 == 0 ? 0 : 1);
  }

  platform::DenormalGuard denormals;
  Graph graph;
  std::shared_ptr<SampleMetronomeNode> metronome;
  std::shared_ptr<SamplerNode> sampler;
  AudioBuffer output;
  std::vector<std::int32_t> started;
  std::vector<std::int64_t> rises;
  float last = 0.0f;
};

TEST_F(MetronomeGraphTest, ClicksSoundFromTheBeatsFramesWithTheBarsAccent) {
  Build(512);
  const auto map = Map(120.0);
  Play(344 * 512, 512, Event::Make(0, SetMetronomeTempoMapEvent{map}));  // 4 s
  ExpectClicksOnTheBeats(8);
}

TEST_F(MetronomeGraphTest, OneFrameHostBlocksClickInsideTheirFrame) {
  Build(1);
  const auto map = Map(120.0);
  Play(static_cast<std::int64_t>(1.2 * kRate), 1, Event::Make(0, SetMetronomeTempoMapEvent{map}));
  ExpectClicksOnTheBeats(3);
}

TEST_F(MetronomeGraphTest, SteadyStateBlocksAllocateNothingWhileTheTempoMapIsReplaced) {
  Build(512);
  // The sender keeps its maps: the node's replaced map never loses its last reference on the
  // audio thread.
  const auto slow = Map(120.0);
  const auto fast = Map(200.0);
  const Event toSlow = Event::Make(0, SetMetronomeTempoMapEvent{slow});
  const Event toFast = Event::Make(0, SetMetronomeTempoMapEvent{fast});
  std::int64_t frame = 0;
  for (int b = 0; b < 10; ++b, frame += 512) Block(frame, 512, b == 0 ? &toSlow : nullptr);
  {
    corvane::test::RealtimeScope scope;
    for (int b = 0; b < 2000; ++b, frame += 512)
      Block(frame, 512, b % 100 == 0 ? ((b / 100) % 2 ? &toSlow : &toFast) : nullptr);
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  }
  // About 23 s at 2 and 3⅓ beats a second, every click heard.
  EXPECT_GT(started.size(), 55u);
  EXPECT_EQ(rises.size(), started.size());
}

}  // namespace
}  // namespace corvane::audio
