// The graph: connections checked and logged with their texts, kept once, nodes run in id order, and
// events carried from lower to higher ids within a block; nodes: bypass, listener, unknown ids.
#include "corvane/audio/graph/graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "support/log_capture.h"
#include "test_nodes.h"

namespace corvane::audio {
namespace {

using Kind = Graph::ConnectionKind;
using test::EmitterNode;
using test::RecorderNode;

// Checks the graph from connecting nodes to running blocks, and then the parameter handling of a
// single node. The usual order is to add nodes, connect them, call Prepare and then call Process
// once per block. During a block each node's input list gathers events from its incoming
// connections, is sorted by offset and is emptied at the end. Emitter nodes send a script of port
// and event pairs in every block, and recorder nodes note what reaches them.
const char* const kNotAdded = "Nodes must be added before we can connect them.";
const char* const kBadOutput =
    "Can't connect from a node output that is greater than the actual number of outputs this node "
    "has.";
const char* const kBadInput =
    "Can't connect to a node input that is greater than the actual number of inputs this node has";

// The note number serves as the mark by which a recorded event is recognised later.
Event Note(std::uint64_t offset, std::int32_t note) {
  return Event::Make(offset, NoteOnEvent{note, 100, -1});
}

// Gives each test an empty graph and an empty log capture. The capture is built before SetUp runs,
// so draining can put leftover messages into it; clearing has to come second. The graph is
// declared last and therefore destroyed first, while the capture still exists.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::DrainRealtimeLog();
    capture.Clear();
  }
  corvane::test::LogCapture capture;
  Graph graph;
};

TEST_F(GraphTest, ConnectRefusesWithTheTextOfTheFirstFaultAndChangesNothing) {
  graph.AddNode(std::make_shared<EmitterNode>(3, 1, 2));   // 1 event output, 2 audio outputs
  graph.AddNode(std::make_shared<RecorderNode>(5, 0, 0));  // 1 event input, no audio inputs
  struct Case {
    Graph::Connection connection;
    const char* text;
  };
  // The checks run in a fixed order: both nodes exist, then the output port, then the input port.
  // Node 3 has audio outputs 0 and 1, so 2 is the first one refused, and a negative port is
  // refused as well.
  const Case cases[] = {
      {{3, 0, 9, 0, Kind::EVENT}, kNotAdded},   {{9, 0, 5, 0, Kind::EVENT}, kNotAdded},
      {{3, 1, 5, 0, Kind::EVENT}, kBadOutput},  // also a bad input: only the first fault is told
      {{3, 1, 5, 1, Kind::EVENT}, kBadOutput},  {{3, 2, 5, 0, Kind::AUDIO}, kBadOutput},
      {{3, -1, 5, 0, Kind::EVENT}, kBadOutput}, {{3, 0, 5, 1, Kind::EVENT}, kBadInput},
      {{3, 0, 5, 0, Kind::AUDIO}, kBadInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    capture.Clear();
    EXPECT_FALSE(graph.Connect(c.connection));
    // The text is matched character by character, with no space after the source id: connecting 3
    // to 9 ends in "node: 3to: 9".
    const std::string expected = std::string(c.text) + "\nTrying to connect node: " +
                                 std::to_string(c.connection.sourceNode) +
                                 "to: " + std::to_string(c.connection.destinationNode);
    // Connect's errors reach the capture without draining the realtime log, unlike the parameter
    // errors tested at the end.
    EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"), std::vector<std::string>{expected});
    EXPECT_EQ(capture.Lines().size(), 1u);
  }
  EXPECT_TRUE(graph.GetOutgoingConnections(3).empty());
  EXPECT_TRUE(graph.GetIncomingConnections(5).empty());
  // Both nodes still count as sources, so a refused connection does not mark its destination as
  // fed.
  EXPECT_EQ(graph.GetSourceNodes().size(), 2u);
}

TEST_F(GraphTest, AConnectionIsKeptOnceAndItsDestinationIsNoLongerASource) {
  auto emitter = std::make_shared<EmitterNode>(0, 1, 2);
  auto recorder = std::make_shared<RecorderNode>(1, 2, 2);
  graph.AddNode(emitter);
  graph.AddNode(recorder);
  const Graph::Connection events{0, 0, 1, 0, Kind::EVENT};
  EXPECT_TRUE(graph.Connect(events));
  // A duplicate is refused quietly: it returns false, and the error count further down stays at 0.
  EXPECT_FALSE(graph.Connect(events));
  // Same ports, other kind: another connection.
  EXPECT_TRUE(graph.Connect({0, 0, 1, 0, Kind::AUDIO}));
  EXPECT_EQ(graph.GetOutgoingConnections(0),
            (std::vector<Graph::Connection>{events, {0, 0, 1, 0, Kind::AUDIO}}));
  // Both directions list the same connections in the order in which they were made.
  EXPECT_EQ(graph.GetIncomingConnections(1), graph.GetOutgoingConnections(0));
  EXPECT_EQ(graph.GetSourceNodes(), (std::vector<std::shared_ptr<Node>>{emitter}));
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Audio"), 0);

  // A node replacing another under its id takes its place, and stays no source.
  auto replacement = std::make_shared<RecorderNode>(1, 2, 2);
  graph.AddNode(replacement);
  EXPECT_EQ(graph.GetNode(1), replacement);
  EXPECT_EQ(graph.GetSourceNodes(), (std::vector<std::shared_ptr<Node>>{emitter}));
  auto secondEmitter = std::make_shared<EmitterNode>(0, 1);
  graph.AddNode(secondEmitter);
  // Replacing a source puts the new node in the source list instead of adding a second entry for
  // id 0.
  EXPECT_EQ(graph.GetSourceNodes(), (std::vector<std::shared_ptr<Node>>{secondEmitter}));
}

TEST_F(GraphTest, NodesRunInAscendingIdOrderWhateverTheOrderTheyWereAdded) {
  for (std::int32_t id : {7, -2, 3, 0}) graph.AddNode(std::make_shared<EmitterNode>(id, 0));
  std::vector<std::int32_t> order;
  graph.ForEachNode([&](const Node& node) { order.push_back(node.GetId()); });
  EXPECT_EQ(order, (std::vector<std::int32_t>{-2, 0, 3, 7}));
  std::vector<std::int32_t> sources;
  for (const auto& node : graph.GetSourceNodes()) sources.push_back(node->GetId());
  // The source list keeps the order of adding, unlike the run order, which follows the ids.
  EXPECT_EQ(sources, (std::vector<std::int32_t>{7, -2, 3, 0}));
}

TEST_F(GraphTest, EventsReachHigherIdsSortedInConnectionOrderAndTheListsEmptyAfterTheBlock) {
  // The recorder is added first but runs last; its two sources emit at equal offsets.
  auto recorder = std::make_shared<RecorderNode>(5);
  auto first = std::make_shared<EmitterNode>(1, 2);
  auto second = std::make_shared<EmitterNode>(2, 1);
  graph.AddNode(recorder);
  graph.AddNode(second);
  graph.AddNode(first);
  // Each entry is an output port and an event. Port 1 has no connection, so note 99 must not reach
  // the recorder.
  first->script = {{0, Note(256, 10)}, {0, Note(0, 11)}, {1, Note(0, 99)}};
  second->script = {{0, Note(0, 20)}, {0, Note(256, 21)}, {0, Note(100, 22)}};
  ASSERT_TRUE(graph.Connect({2, 0, 5, 0, Kind::EVENT}));  // made first: its events go first
  ASSERT_TRUE(graph.Connect({1, 0, 5, 0, Kind::EVENT}));
  graph.Prepare(512, 44100.0);
  // Pushing needs an existing input list, so it comes after Prepare.
  ASSERT_TRUE(graph.GetEventBuffer().Push(5, Note(100, 30)));

  AudioBuffer buffer(2, 512);
  AudioBufferView view(buffer);
  graph.Process(view);
  std::vector<std::pair<std::uint64_t, std::int64_t>> seen;
  for (const auto& s : recorder->Marks()) seen.push_back({s.offset, s.mark});
  // Before sorting, the input holds notes 30, then 20, 21, 22 from node 2, then 10, 11 from node
  // 1. The stable sort by offset gives 20, 11 at 0, then 30, 22 at 100, then 21, 10 at 256. Node 1
  // runs before node 2, yet its events come second, because connection order decides ties.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::int64_t>>{
                      {0, 20}, {0, 11}, {100, 30}, {100, 22}, {256, 21}, {256, 10}}));
  for (std::int32_t id : {1, 2, 5}) {
    const EventLists* lists = graph.GetEventBuffer().Find(id);
    ASSERT_NE(lists, nullptr);
    EXPECT_TRUE(lists->input.empty());
    for (const auto& list : lists->outputs) EXPECT_TRUE(list.empty());
  }
  EXPECT_EQ(recorder->frames, 512u);
  EXPECT_EQ(recorder->channels, 0u);  // a node without audio outputs sees no channels

  // The next block carries only what is emitted in it.
  graph.Process(view);
  // Six events arrived in the first block. The pushed one is gone, and the scripts send their two
  // and three again.
  EXPECT_EQ(recorder->count, 5u);
}

TEST_F(GraphTest, EventsSentToALowerIdAreDroppedAtTheEndOfTheBlock) {
  auto recorder = std::make_shared<RecorderNode>(0);
  auto emitter = std::make_shared<EmitterNode>(1, 1);
  emitter->script = {{0, Note(0, 1)}};
  graph.AddNode(recorder);
  graph.AddNode(emitter);
  ASSERT_TRUE(graph.Connect({1, 0, 0, 0, Kind::EVENT}));
  graph.Prepare(64, 48000.0);
  AudioBufferView view;
  for (int block = 0; block < 3; ++block) graph.Process(view);
  // Node 0 has already run when node 1 emits. If events were kept for the following block, three
  // blocks would deliver two of them.
  EXPECT_EQ(recorder->totalEvents, 0u);
  EXPECT_EQ(emitter->blocks, 3);
}

TEST_F(GraphTest, EventPayloadsAreReleasedAfterTheBlock) {
  const auto map = std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::TimeSignature());
  auto emitter = std::make_shared<EmitterNode>(0, 1);
  auto recorder = std::make_shared<RecorderNode>(1);
  graph.AddNode(emitter);
  graph.AddNode(recorder);
  ASSERT_TRUE(graph.Connect({0, 0, 1, 0, Kind::EVENT}));
  graph.Prepare(64, 48000.0);
  emitter->script = {{0, Event::Make(3, SetMetronomeTempoMapEvent{map})}};
  graph.GetEventBuffer().Push(1, Event::Make(0, SetMetronomeTempoMapEvent{map}));
  EXPECT_EQ(map.use_count(), 3);  // the script's and the pushed one
  AudioBufferView view;
  graph.Process(view);
  EXPECT_EQ(recorder->totalEvents, 2u);
  // The copies in the emitter's output list and the recorder's input list are released with the
  // block, along with the pushed event.
  EXPECT_EQ(map.use_count(), 2);  // the script's only
}

TEST_F(GraphTest, EachNodeRendersItsAudioOutputChannelsAndTheirSilentBits) {
  auto wide = std::make_shared<RecorderNode>(0, 18);
  auto narrow = std::make_shared<RecorderNode>(1, 2);
  graph.AddNode(wide);
  graph.AddNode(narrow);
  narrow->markSilent = true;
  graph.Prepare(32, 48000.0);
  AudioBuffer buffer(4, 32);
  AudioBufferView view(buffer);
  view.SetSilentMask(0b1000);
  graph.Process(view);
  // A node gets the smaller of its own channel count and the buffer's: 18 against 4 gives 4, and 2
  // against 4 gives 2.
  EXPECT_EQ(wide->channels, 4u);
  EXPECT_EQ(narrow->channels, 2u);
  // Bit 3 was set before the block and lies outside the narrow node's two channels, so it
  // survives. That node marks bits 0 and 1: 0b1000 | 0b0011 = 0b1011.
  EXPECT_EQ(view.GetSilentMask(), 0b1011u);
}

TEST_F(GraphTest, PrepareAndResetReachEveryNode) {
  auto a = std::make_shared<EmitterNode>(0, 0);
  auto b = std::make_shared<EmitterNode>(1, 0);
  graph.AddNode(a);
  graph.AddNode(b);
  // Reset reaches the nodes even before the graph has been prepared.
  graph.Reset();
  EXPECT_EQ(a->resets, 1);
  EXPECT_EQ(b->resets, 1);
  // A node added after Prepare is not run until the graph is prepared again.
  graph.Prepare(16, 44100.0);
  auto late = std::make_shared<EmitterNode>(2, 0);
  graph.AddNode(late);
  AudioBufferView view;
  graph.Process(view);
  EXPECT_EQ(late->blocks, 0);
  graph.Prepare(16, 44100.0);
  graph.Process(view);
  EXPECT_EQ(late->blocks, 1);
  // Node a ran in both blocks, while the late node ran in the second alone.
  EXPECT_EQ(a->blocks, 2);
}

// Stores each reported change in order of arrival, so a test can compare the whole sequence at
// once.
class RecordingListener : public Node::Listener {
 public:
  void OnParameterChanged(std::int32_t nodeId, std::int32_t parameterId, double value) override {
    heard.push_back({nodeId, parameterId, value});
  }
  struct Heard {
    std::int32_t node, parameter;
    double value;
    // Values are compared exactly, which suits test values such as 0.5 and 0.25 that a double
    // holds without rounding.
    bool operator==(const Heard& o) const {
      return node == o.node && parameter == o.parameter && value == o.value;
    }
  };
  std::vector<Heard> heard;
};

TEST(Node, BypassIsParameterZeroAndRoutesLaterChangesWhileSet) {
  EmitterNode node(4, 1);
  RecordingListener listener;
  node.SetListener(&listener);
  ASSERT_EQ(node.GetParameters().size(), 1u);
  EXPECT_EQ(node.GetParameters()[0].id, 0);
  EXPECT_EQ(node.GetParameters()[0].name, "Bypass");
  EXPECT_FALSE(node.IsBypassed());

  // Parameter 2 is not in the node's list, but the change is still handed to the node and reported
  // to the listener.
  node.SetParameter(2, 0.5);
  EXPECT_EQ(node.setCalls, 1);
  node.SetParameter(0, 1.0);
  EXPECT_TRUE(node.IsBypassed());
  EXPECT_EQ(node.setCalls, 1);  // bypass is the node's own, not passed on
  node.SetParameter(2, 0.25);
  // While bypassed, a change goes to a separate handler, so setCalls stays at 1 and this counter
  // rises.
  EXPECT_EQ(node.bypassedSetCalls, 1);
  EXPECT_EQ(node.lastSet, (std::pair<std::int32_t, double>{2, 0.25}));
  node.SetParameter(0, 0.0);
  EXPECT_FALSE(node.IsBypassed());
  // The listener hears all four changes in order, both the switching of bypass and the change made
  // during it.
  EXPECT_EQ(listener.heard, (std::vector<RecordingListener::Heard>{
                                {4, 2, 0.5}, {4, 0, 1.0}, {4, 2, 0.25}, {4, 0, 0.0}}));
}

TEST(Node, ParameterFlagsBelongToTheListAndNothingBeyondIt) {
  EmitterNode node(0, 0);
  node.AddParameter(1, "Level");
  EXPECT_FALSE(node.GetParameterFlag(1));
  node.SetParameterFlag(1, true);
  EXPECT_TRUE(node.GetParameterFlag(1));
  EXPECT_FALSE(node.GetParameterFlag(0));
  // Id 5 belongs to no parameter. Setting its flag is ignored and adds no entry, so the list still
  // holds Bypass and Level.
  node.SetParameterFlag(5, true);
  EXPECT_FALSE(node.GetParameterFlag(5));
  EXPECT_EQ(node.GetParameters().size(), 2u);
  EXPECT_EQ(node.GetParameters()[1].name, "Level");
}

TEST(Node, AnUnknownParameterIsReportedWithTheNodesNameAndId) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  RecorderNode node(12);
  node.SetParameter(7, 1.0);
  // Reading an unknown id returns 0.0 and is reported just like writing one.
  EXPECT_EQ(node.GetParameter(-3), 0.0);
  // These reports wait in the realtime log, so they must be drained before the capture can show
  // them.
  log::DrainRealtimeLog();
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Audio"),
            (std::vector<std::string>{
                "Parameter id `7` was not recognized by the node \"Recorder 12\" (12)",
                "Parameter id `-3` was not recognized by the node \"Recorder 12\" (12)"}));
}

}  // namespace
}  // namespace corvane::audio
