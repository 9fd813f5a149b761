// The sampler node: notes reach its sampler at their own frames, the block rendered in pieces
// between event offsets, offsets past the block held at its end, notes out of range ignored.
#include "corvane/audio/graph/sampler_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/sampler/sampler_fixture.h"
#include "corvane/platform/denormals.h"

namespace corvane::audio {
namespace {

using test::CacheSample;
using test::ScriptedVoice;

// Drives a SamplerNode one block at a time with hand-built note events, then checks which calls
// reached its voices and which frames they wrote. The fixture's voice factory hands each
// ScriptedVoice to the sampler and keeps a raw pointer to it, so a test can compare Start, Render
// and Release calls with the event offsets. Block passes the events in, runs Process on a freshly
// made output and leaves that output for the test to read. Voices and held notes carry over
// between Block calls, so their order matters within a test.
constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 512;

Event On(std::uint64_t offset, std::int32_t note, std::uint8_t velocity = 100) {
  return Event::Make(offset, NoteOnEvent{note, velocity, -1});
}
Event Off(std::uint64_t offset, std::int32_t note, std::uint8_t velocity = 64) {
  return Event::Make(offset, NoteOffEvent{note, velocity, -1});
}

class SamplerNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = std::make_unique<SamplerNode>(
        1, "SamplerNode", 2, 4, 3,
        [this] {
          // The sampler gets ownership; scripted only observes, so its pointers must not be used
          // once the node is gone.
          auto impl = std::make_unique<ScriptedVoice>(0.5f);
          scripted.push_back(impl.get());
          return impl;
        },
        GetDefaultSampleDefinition());
    sample = CacheSample();
    sample->id = 0;
    node->AddSample(sample);
    node->Prepare(kBlock, kRate);
    // Forget calls made while the node was built and prepared, so the call lists in the tests
    // begin with the first Start.
    for (ScriptedVoice* v : scripted) v->ClearCalls();
    lists.input.reserve(kEventsPerSource);
    lists.outputs.resize(1);
  }

  // One block of the given length with these input events (sorted by offset, as the graph gives).
  void Block(std::vector<Event> events, std::uint64_t frames = kBlock) {
    output = AudioBuffer(SamplerNode::kNumOutputs, frames);
    // 9.0 is neither silence nor the 0.5 a voice writes, so a frame that Process left untouched
    // fails the checks.
    for (std::uint64_t c = 0; c < SamplerNode::kNumOutputs; ++c)
      for (std::uint64_t i = 0; i < frames; ++i) output.GetChannel(c)[i] = 9.0f;
    view = AudioBufferView(output);
    lists.input.assign(events.begin(), events.end());
    node->Process(view, lists);
    lists.Clear();
  }

  // Voice implementations in the order the sampler started them.
  ScriptedVoice& Voice(std::size_t i) { return *scripted[i]; }

  platform::DenormalGuard denormals;
  std::vector<ScriptedVoice*> scripted;
  std::unique_ptr<SamplerNode> node;
  std::shared_ptr<AudioCacheSample> sample;
  EventLists lists;
  AudioBuffer output;
  AudioBufferView view;
};

TEST_F(SamplerNodeTest, PortsSlotsAndEventTypes) {
  const Node::Ports ports = node->GetPorts();
  EXPECT_EQ(ports.audioInputs, 0);
  EXPECT_EQ(ports.audioOutputs, 18);
  EXPECT_EQ(ports.eventInputs, 1);
  EXPECT_EQ(ports.eventOutputs, 1);
  EXPECT_EQ(node->GetName(), "SamplerNode");
  EXPECT_EQ(node->GetSampler().GetNumSlots(), 2);
  EXPECT_EQ(node->GetSampler().GetVoices().size(), 7u);
  EXPECT_EQ(node->GetSampler().FindSample(0), sample);
  EXPECT_TRUE(node->AcceptsEventType(Event::TypeOf<NoteOnEvent>()));
  EXPECT_TRUE(node->AcceptsEventType(Event::TypeOf<NoteOffEvent>()));
  EXPECT_FALSE(node->AcceptsEventType(Event::TypeOf<SampleTransportEvent>()));
  EXPECT_FALSE(node->HandleEvent(Event::Make(0, SampleTransportEvent{0.0, 1.0})));
}

TEST_F(SamplerNodeTest, WithoutEventsOnePieceRendersTheWholeBlock) {
  Block({On(0, 60)});
  Block({});
  EXPECT_EQ(Voice(0).Names(), (std::vector<std::string>{"Start", "Render", "Render"}));
  EXPECT_EQ(Voice(0).lastRenderFrames, kBlock);
}

TEST_F(SamplerNodeTest, ANoteOnAtOffset100StartsTheVoiceOnFrame100) {
  Block({On(100, 60, 100)});
  for (std::uint64_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    for (std::uint64_t i = 0; i < kBlock; ++i)
      ASSERT_EQ(output.GetChannel(c)[i], i < 100 ? 0.0f : 0.5f) << i;
  }
  for (std::uint64_t c = 2; c < 18; ++c) EXPECT_EQ(output.GetChannel(c)[0], 0.0f);
  EXPECT_EQ(Voice(0).Names(), (std::vector<std::string>{"Start", "Render"}));
  // The piece before the note has no sounding voice to render, so the only Render covers the
  // remaining 512 - 100 = 412 frames.
  EXPECT_EQ(Voice(0).lastRenderFrames, kBlock - 100);
  EXPECT_EQ(Voice(0).note, 60);
  // The division is done in float and then widened; 100.0 / 127.0 in double would be a different
  // number.
  EXPECT_DOUBLE_EQ(Voice(0).velocity, static_cast<double>(100.0f / 127.0f));
  // Silent over the block: only what no piece wrote.
  EXPECT_FALSE(view.IsChannelSilent(0));
  EXPECT_FALSE(view.IsChannelSilent(1));
  for (std::uint64_t c = 2; c < 18; ++c) EXPECT_TRUE(view.IsChannelSilent(c));
}

// The two starts share offset 0, so no Render falls between them. The release at 256 cuts the
// block for both voices: voice 1 also renders 256 + 256 frames although the event is not for it.
TEST_F(SamplerNodeTest, EventsAtOneOffsetAreHandledInOrderBeforeThatFrame) {
  Block({On(0, 60), On(0, 64), Off(256, 60, 127)});
  EXPECT_EQ(Voice(0).note, 60);
  EXPECT_EQ(Voice(1).note, 64);
  EXPECT_EQ(Voice(0).Names(), (std::vector<std::string>{"Start", "Render", "Release", "Render"}));
  EXPECT_EQ(Voice(1).Names(), (std::vector<std::string>{"Start", "Render", "Render"}));
  EXPECT_EQ(Voice(0).played, 512);
  EXPECT_DOUBLE_EQ(Voice(0).releaseVelocity, 1.0);
  // Release came after 256 frames: the piece before it was 256 long.
  EXPECT_EQ(Voice(0).lastRenderFrames, 256u);
}

TEST_F(SamplerNodeTest, NotesOutsideTheSamplersRangeAreIgnored) {
  struct Case {
    std::int32_t note;
    bool plays;
  };
  const Case cases[] = {{70000, false},  {65536, false}, {-1, false},
                        {-70000, false}, {0, true},      {65535, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    node->Reset();
    EXPECT_EQ(node->HandleEvent(On(0, c.note)), c.plays);
    EXPECT_EQ(node->GetSampler().GetHeldNotes().size(), c.plays ? 1u : 0u);
    EXPECT_EQ(node->HandleEvent(Off(0, c.note)), c.plays);
    EXPECT_EQ(node->GetSampler().GetHeldNotes().size(), 0u);
  }
  // 70000 would be note 4464 if it were cut to 16 bits: nothing of it may sound.
  sample->highNote = 65535;
  // The sample now reaches note 4464 (70000 - 65536), so a cut note would find something to play.
  // The second block is the control: a real 4464 does start a voice.
  node->Reset();
  Block({On(0, 70000)});
  EXPECT_TRUE(node->GetSampler().GetActiveVoices().empty());
  Block({On(0, 4464)});
  EXPECT_EQ(node->GetSampler().GetActiveVoices().size(), 1u);
}

TEST_F(SamplerNodeTest, OffsetsBeyondTheBlockAreHandledAtItsEnd) {
  // Voice 0 starts at 100 and plays 128 - 100 = 28 frames before its release is handled at frame
  // 128. The last offset is the largest 64-bit value, so adding to it would wrap around.
  Block({On(100, 60), Off(100000, 60), On(~std::uint64_t{0}, 62)}, 128);
  EXPECT_EQ(Voice(0).Names(), (std::vector<std::string>{"Start", "Render", "Release"}));
  EXPECT_EQ(Voice(0).played, 28);
  EXPECT_EQ(Voice(1).Names(), (std::vector<std::string>{"Start"}));
  // The next block renders both from its start.
  Block({}, 128);
  EXPECT_EQ(Voice(1).played, 128);
}

TEST_F(SamplerNodeTest, OneFrameAndEmptyBlocks) {
  Block({On(0, 60), Off(0, 60)}, 1);
  EXPECT_EQ(Voice(0).Names(), (std::vector<std::string>{"Start", "Release", "Render"}));
  // Offset 5 in a block of no frames is held at 0: the note still starts, with nothing rendered.
  Block({On(5, 62)}, 0);
  EXPECT_EQ(Voice(1).Names(), (std::vector<std::string>{"Start"}));
}

TEST_F(SamplerNodeTest, DestroyingTheNodeLetsGoOfItsSamples) {
  Block({On(0, 60)});
  EXPECT_GT(sample.use_count(), 1);
  // Only the fixture's own pointer may remain after this, even though a voice was still playing
  // the sample.
  node.reset();
  EXPECT_EQ(sample.use_count(), 1);
}

}  // namespace
}  // namespace corvane::audio
