// The metronome node: clicks at the frames where the song's beats fall, whatever the blocks,
// accents on each bar's first beat, a beat on a block boundary clicked once, offsets kept inside
// even the shortest blocks.
#include "corvane/audio/graph/sample_metronome_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "corvane/audio/graph/graph.h"
#include "corvane/log/realtime_log.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "test_nodes.h"

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;

constexpr double kRate = 44100.0;

std::shared_ptr<const TempoMap> Map(double bpm, TimeSignature signature = TimeSignature(4, 4),
                                    double beatNoteValue = 0.25) {
  return std::make_shared<const TempoMap>(bpm, beatNoteValue, signature);
}

struct Click {
  std::int64_t on;   // frame of the note-on, counted from the first block
  std::int64_t off;  // frame of its note-off; −1 while it has not come
  std::int32_t note;
  bool operator==(const Click& o) const { return on == o.on && off == o.off && note == o.note; }
};

std::ostream& operator<<(std::ostream& out, const Click& c) {
  return out << "{" << c.on << ", " << c.off << ", note " << c.note << "}";
}

class BeatListener : public Node::Listener {
 public:
  void OnParameterChanged(std::int32_t nodeId, std::int32_t parameterId, double value) override {
    EXPECT_EQ(nodeId, 0);
    EXPECT_EQ(parameterId, SampleMetronomeNode::kBeatParameter);
    beats.push_back(static_cast<int>(value));
  }
  std::vector<int> beats;
};

// Drives one node directly, as the graph does: the input list in, the output list out.
class MetronomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node.SetListener(&listener);
    node.Prepare(512, kRate);
    lists.input.reserve(kEventsPerSource);
    lists.outputs.resize(1);
    lists.outputs[0].reserve(kEventsPerSource);
  }

  void SetMap(std::shared_ptr<const TempoMap> map) {
    lists.input.push_back(Event::Make(0, SetMetronomeTempoMapEvent{std::move(map)}));
  }

  // One block of numFrames frames that played the song from start to end seconds; its clicks are
  // recorded at blockStart + offset.
  void Block(double start, double end, std::uint64_t numFrames, std::int64_t blockStart = 0) {
    lists.input.push_back(Event::Make(0, SampleTransportEvent{start, end}));
    AudioBufferView view(nullptr, 0, numFrames);
    node.Process(view, lists);
    for (const Event& event : lists.outputs[0]) {
      EXPECT_LT(event.GetOffset(), std::max<std::uint64_t>(numFrames, 1));
      const std::int64_t frame = blockStart + static_cast<std::int64_t>(event.GetOffset());
      if (event.Is<NoteOnEvent>()) {
        const NoteOnEvent& on = event.As<NoteOnEvent>();
        EXPECT_EQ(on.velocity, 100);
        EXPECT_EQ(on.source, -1);
        clicks.push_back({frame, -1, on.note});
        continue;
      }
      ASSERT_TRUE(event.Is<NoteOffEvent>());
      const NoteOffEvent& off = event.As<NoteOffEvent>();
      EXPECT_EQ(off.velocity, 100);
      // It ends the oldest click of its note still open.
      const auto open = std::find_if(clicks.begin(), clicks.end(), [&](const Click& c) {
        return c.off < 0 && c.note == off.note;
      });
      ASSERT_NE(open, clicks.end());
      open->off = frame;
    }
    lists.Clear();
  }

  // Consecutive blocks of blockFrames over frames [0, totalFrames) of the song.
  void Play(std::int64_t totalFrames, std::int64_t blockFrames) {
    for (std::int64_t first = 0; first < totalFrames; first += blockFrames) {
      const std::int64_t frames = std::min(blockFrames, totalFrames - first);
      Block(first / kRate, (first + frames) / kRate, static_cast<std::uint64_t>(frames), first);
    }
  }

  SampleMetronomeNode node{0, "MetronomeNode", 100};
  BeatListener listener;
  EventLists lists;
  std::vector<Click> clicks;
};

TEST_F(MetronomeTest, At120BpmEveryBeatOfEightSecondsClicksOnItsFrameWithTheBarsAccent) {
  SetMap(Map(120.0));
  Play(689 * 512, 512);  // the whole blocks of 8 s
  ASSERT_EQ(clicks.size(), 16u);
  for (std::size_t k = 0; k < clicks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(clicks[k].on, static_cast<std::int64_t>(22050 * k));
    EXPECT_EQ(clicks[k].off, clicks[k].on + 1);
    EXPECT_EQ(clicks[k].note, k % 4 == 0 ? 0 : 1);
    // About every 43 blocks.
    if (k > 0) {
      EXPECT_NEAR((clicks[k].on - clicks[k - 1].on) / 512.0, 43.07, 0.01);
    }
  }
  std::vector<int> expected;
  for (int k = 0; k < 16; ++k) expected.push_back(k % 4);
  EXPECT_EQ(listener.beats, expected);
  EXPECT_EQ(node.GetBeat(), 3);
  EXPECT_EQ(node.GetParameter(SampleMetronomeNode::kBeatParameter), 3.0);
}

TEST_F(MetronomeTest, ABeatOnABlockBoundaryClicksOnceAtTheStartOfTheLaterBlock) {
  SetMap(Map(120.0));
  Play(44100 - 441, 441);  // 22,050 = 50 × 441: the beat at 0.5 s is a boundary
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 0}, {22050, 22051, 1}}));
  // The range ending on the beat leaves it to the next; after a rewind a range is no continuation,
  // and a beat at its start clicks even when the previous range had it at its end.
  clicks.clear();
  node.Rewind();
  Block(0.49, 0.5, 441);
  EXPECT_TRUE(clicks.empty());
  Block(0.5, 0.51, 441);
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 1}}));
  node.Rewind();
  Block(0.5, 0.51, 441);
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 1}, {0, 1, 1}}));
}

// Host blocks of any size put every click on the same frame: the one its beat falls in, with the
// note-off on the next frame even when that is in the next block.
TEST_F(MetronomeTest, ClicksFallOnTheSameFramesWhateverTheBlockSize) {
  for (double bpm : {120.0, 137.3, 93.0}) {
    SCOPED_TRACE(bpm);
    std::vector<Click> reference;
    for (std::int64_t block : {4096, 1, 7, 100, 333, 441, 512, 1000}) {
      SCOPED_TRACE(block);
      SetUp();
      clicks.clear();
      node.Rewind();
      SetMap(Map(bpm));
      Play(static_cast<std::int64_t>(5 * kRate), block);
      if (reference.empty()) {
        reference = clicks;
        ASSERT_GE(reference.size(), 7u);
        for (const Click& click : reference) {
          EXPECT_EQ(click.off, click.on + 1);
          // The frame the beat falls in.
          const double beat = static_cast<double>(&click - reference.data()) * 60.0 / bpm * kRate;
          EXPECT_LE(static_cast<double>(click.on), beat + 1e-6);
          EXPECT_GT(static_cast<double>(click.on), beat - 1.0);
        }
      }
      EXPECT_EQ(clicks, reference);
    }
  }
}

TEST_F(MetronomeTest, ARangeOfMoreThanFiveBeatsClicksNotAtAll) {
  SetMap(Map(120.0));
  struct Case {
    double end;
    std::size_t clicks;
  };
  // From 0 s: beats every 0.5 s, the end included (a beat on it is clicked by the next block).
  const Case cases[] = {{2.0, 4}, {2.25, 5}, {2.5, 0}, {3.0, 0}, {60.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    clicks.clear();
    node.Rewind();
    Block(0.0, c.end, 4096);
    EXPECT_EQ(clicks.size(), c.clicks);
  }
}

TEST_F(MetronomeTest, AnEmptyOrBackwardRangeClicksNothingButIsTheLastRangeEnd) {
  SetMap(Map(120.0));
  Block(0.4, 0.5, 512);  // the beat on its end is left to the next block
  EXPECT_TRUE(clicks.empty());
  Block(0.5, 0.5, 512);
  Block(0.5, 0.6, 512);  // continues the empty range: the beat at 0.5 s clicks once, at its start
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 1}}));
  Block(0.6, 0.6, 512);
  EXPECT_EQ(clicks.size(), 1u);
  Block(0.9, 0.8, 512);
  EXPECT_EQ(clicks.size(), 1u);
  Block(0.5, 0.6, 512);  // the backward range ended at 0.8 s: no continuation
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(MetronomeTest, ABeatInTheLastFrameClicksThereWithItsNoteOffInTheNextBlock) {
  SetMap(Map(120.0));
  // The beat at 0.5 s falls at frame 511.5 of this 512-frame range.
  Block(0.5 - 511.5 / kRate, 0.5 + 0.5 / kRate, 512);
  EXPECT_EQ(clicks, (std::vector<Click>{{511, -1, 1}}));
  Block(0.5 + 0.5 / kRate, 0.5 + 512.5 / kRate, 512, 512);
  EXPECT_EQ(clicks, (std::vector<Click>{{511, 512, 1}}));
}

TEST_F(MetronomeTest, NothingClicksWithoutATempoMap) {
  Play(static_cast<std::int64_t>(kRate), 512);
  EXPECT_TRUE(clicks.empty());
  EXPECT_TRUE(listener.beats.empty());
  EXPECT_EQ(node.GetTempoMap(), nullptr);
  // A map arriving in the same block as a range serves it already.
  SetMap(Map(120.0));
  Block(0.0, 0.01, 441);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(MetronomeTest, TheAccentFollowsEachBeatWhenARangeStartsInsideABar) {
  SetMap(Map(120.0));
  // A seek to 1.4 s: the range holds the bar's fourth beat (1.5 s) and the next bar's first (2 s).
  Block(1.4, 2.05, 28665);
  EXPECT_EQ(clicks, (std::vector<Click>{{4410, 4411, 1}, {26460, 26461, 0}}));
  EXPECT_EQ(listener.beats, (std::vector<int>{3, 0}));
}

// The accent falls on each bar's first beat whatever the meter; "Beat" is the beat's number in the
// bar, modulo 4. In 6/8 the beats are eighths, two to a quarter note.
TEST_F(MetronomeTest, OtherMetersAccentTheFirstBeatOfEachBarOnly) {
  struct Case {
    const char* name;
    TimeSignature signature;
    double beatNoteValue;
    int beatsPerBar;
  };
  const Case cases[] = {{"3/4", TimeSignature(3, 4), 0.25, 3},
                        {"6/8", TimeSignature(6, 8), 0.125, 6},
                        {"7/8", TimeSignature(7, 8), 0.125, 7},
                        {"2/2", TimeSignature(2, 2), 0.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clicks.clear();
    listener.beats.clear();
    node.Rewind();
    SetMap(Map(120.0, c.signature, c.beatNoteValue));  // a beat every 0.5 s
    Play(689 * 512, 512);
    ASSERT_EQ(clicks.size(), 16u);
    std::vector<int> expectedBeats;
    for (std::size_t k = 0; k < clicks.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(clicks[k].on, static_cast<std::int64_t>(22050 * k));
      EXPECT_EQ(clicks[k].note, k % c.beatsPerBar == 0 ? 0 : 1);
      expectedBeats.push_back(static_cast<int>(k % c.beatsPerBar) % 4);
    }
    EXPECT_EQ(listener.beats, expectedBeats);
  }
}

TEST_F(MetronomeTest, ARangeAcrossABarLineOfThreeFourAccentsTheNewBar) {
  SetMap(Map(120.0, TimeSignature(3, 4)));
  // The third beat of bar 1 (1 s, at frame 4410, which the range's times put a hair before) and
  // the first of bar 2 (1.5 s).
  Block(0.9, 1.55, 28665);
  EXPECT_EQ(clicks, (std::vector<Click>{{4410, 4411, 1}, {26460, 26461, 0}}));
  EXPECT_EQ(listener.beats, (std::vector<int>{2, 0}));
  // 6/8 from its fourth eighth on: eighths 3, 4, 5, and the next bar's first at the range's end,
  // which the next block clicks at its start.
  clicks.clear();
  listener.beats.clear();
  node.Rewind();
  SetMap(Map(120.0, TimeSignature(6, 8), 0.125));
  Block(1.5, 3.0, 66150);
  Block(3.0, 3.01, 441, 66150);
  EXPECT_EQ(clicks, (std::vector<Click>{
                        {0, 1, 1}, {22050, 22051, 1}, {44100, 44101, 1}, {66150, 66151, 0}}));
  EXPECT_EQ(listener.beats, (std::vector<int>{3, 0, 1, 0}));
}

TEST_F(MetronomeTest, OneFrameBlocksClickOnTheBeatsFramesAndEmptyBlocksNotAtAll) {
  SetMap(Map(120.0));
  // The beat at 0.5 s ends the range of the block before frame 22,050 and opens the next.
  Play(static_cast<std::int64_t>(0.6 * kRate), 1);
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 0}, {22050, 22051, 1}}));
  clicks.clear();
  node.Rewind();
  Play(static_cast<std::int64_t>(0.6 * kRate), 2);
  EXPECT_EQ(clicks, (std::vector<Click>{{0, 1, 0}, {22050, 22051, 1}}));
  // A block of no frames has no frame for a click.
  clicks.clear();
  node.Rewind();
  Block(0.0, 0.1, 0);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(MetronomeTest, BeatIsTheOnlyParameterBesideBypass) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  node.SetListener(nullptr);
  ASSERT_EQ(node.GetParameters().size(), 2u);
  EXPECT_EQ(node.GetParameters()[1].id, 1);
  EXPECT_EQ(node.GetParameters()[1].name, "Beat");
  const Node::Ports ports = node.GetPorts();
  EXPECT_EQ(ports.audioInputs, 0);
  EXPECT_EQ(ports.audioOutputs, 0);
  EXPECT_EQ(ports.eventInputs, 1);
  EXPECT_EQ(ports.eventOutputs, 1);

  node.SetParameter(1, 2.7);
  EXPECT_EQ(node.GetBeat(), 2);
  node.SetParameter(1, -1.5);
  EXPECT_EQ(node.GetBeat(), -1);
  EXPECT_EQ(node.GetParameter(2), 0.0);
  node.SetParameter(5, 1.0);
  log::DrainRealtimeLog();
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"),
            (std::vector<std::string>{
                "Parameter id `2` was not recognized by the node \"MetronomeNode\" (0)",
                "Parameter id `5` was not recognized by the node \"MetronomeNode\" (0)"}));
}

// The metronome graph as the engine runs it: the node's clicks reach the node after it, every block
// allocates nothing, and the tempo map is replaced while it runs without the audio thread ever
// releasing a map's last reference (the sender keeps its own).
TEST(MetronomeGraph, ClicksReachTheNextNodeAndTempoMapSwapsAllocateNothing) {
  const auto slow = Map(120.0);
  const auto fast = Map(240.0);
  Graph graph;
  auto metronome = std::make_shared<SampleMetronomeNode>(0, "MetronomeNode", 100);
  auto recorder = std::make_shared<test::RecorderNode>(1, 18);
  graph.AddNode(recorder);
  graph.AddNode(metronome);
  ASSERT_TRUE(graph.Connect({0, 0, 1, 0, Graph::ConnectionKind::EVENT}));
  graph.Prepare(512, kRate);
  AudioBuffer buffer(18, 512);
  AudioBufferView view(buffer);

  const Event toSlow = Event::Make(0, SetMetronomeTempoMapEvent{slow});
  const Event toFast = Event::Make(0, SetMetronomeTempoMapEvent{fast});
  std::size_t notes = 0;
  const auto run = [&](int blocks, std::int64_t& frame) {
    for (int b = 0; b < blocks; ++b, frame += 512) {
      if (b % 100 == 0) graph.GetEventBuffer().Push(0, (frame / 51200) % 2 == 0 ? toSlow : toFast);
      graph.GetEventBuffer().Push(
          0, Event::Make(0, SampleTransportEvent{frame / kRate, (frame + 512) / kRate}));
      graph.Process(view);
      notes += recorder->count;
    }
  };
  std::int64_t frame = 0;
  run(10, frame);  // warm-up
  {
    corvane::test::RealtimeScope scope;
    run(2000, frame);
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  }
  // Half of the time at 2 and half at 4 beats a second, two notes a beat.
  const double seconds = 2000 * 512 / kRate;
  EXPECT_NEAR(static_cast<double>(notes), 2.0 * 3.0 * seconds, 8.0);
  // The test's, an event's and, for the map in use, the node's: the audio side never held the last.
  EXPECT_EQ(metronome->GetTempoMap(), fast);
  EXPECT_EQ(slow.use_count(), 2);
  EXPECT_EQ(fast.use_count(), 3);
}

}  // namespace
}  // namespace corvane::audio
