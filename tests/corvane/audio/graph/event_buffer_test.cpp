// Event lists: reserved per source of events, a flood is logged once and loses nothing, sorting
// keeps the emission order of equal offsets and allocates nothing.
#include "corvane/audio/graph/event_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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

// Checks how event lists are reserved, filled, emptied and sorted. Prepare gives a node one input
// list and one output list per event port, and Push and Emit then append to them. The graph
// derives the reservation from its connections, so the tests connect nodes first and prepare the
// lists afterwards. The sorting tests compare SortEventsByOffset with std::stable_sort and use the
// note number as a record of the order in which events were added.
const char* const kFullText =
    "Event buffer is full so it will be reallocated on the audio thread! This should never happen; "
    "reconsider the buffer maximum capacity or stop flooding it.";

// Velocity and source are fixed, so a test tells two notes apart by offset and note number alone.
Event Note(std::uint64_t offset, std::int32_t note) {
  return Event::Make(offset, NoteOnEvent{note, 100, -1});
}

TEST(EventBuffer, InputListsAreReservedPerEventConnectionAndOutputListsPerPort) {
  Graph graph;
  graph.AddNode(std::make_shared<test::EmitterNode>(0, 2));
  graph.AddNode(std::make_shared<test::EmitterNode>(1, 1));
  graph.AddNode(std::make_shared<test::RecorderNode>(2, 2));
  graph.AddNode(std::make_shared<test::RecorderNode>(3));
  ASSERT_TRUE(graph.Connect({0, 0, 2, 0, Graph::ConnectionKind::EVENT}));
  ASSERT_TRUE(graph.Connect({1, 0, 2, 0, Graph::ConnectionKind::EVENT}));
  graph.ForEachNode([&](Node& node) { graph.PrepareEventBuffers(node); });

  const EventBuffer& buffer = graph.GetEventBuffer();
  ASSERT_NE(buffer.Find(2), nullptr);
  // Two event connections plus one share for events pushed from outside the graph: (2 + 1) * 150 =
  // 450. Nodes 3 and 0 have no incoming connection and keep the single share of 150.
  EXPECT_EQ(buffer.Find(2)->input.capacity(), 450u);
  EXPECT_EQ(buffer.Find(3)->input.capacity(), 150u);
  EXPECT_EQ(buffer.Find(0)->input.capacity(), 150u);
  EXPECT_EQ(buffer.Find(0)->outputs.size(), 2u);
  EXPECT_EQ(buffer.Find(1)->outputs.size(), 1u);
  for (const auto& list : buffer.Find(0)->outputs) EXPECT_GE(list.capacity(), 150u);
  EXPECT_EQ(buffer.Find(4), nullptr);
}

TEST(EventBuffer, AudioConnectionsDoNotEnlargeTheInputList) {
  Graph graph;
  graph.AddNode(std::make_shared<test::EmitterNode>(0, 1, 2));
  graph.AddNode(std::make_shared<test::RecorderNode>(1, 0, 2));
  graph.AddNode(std::make_shared<test::RecorderNode>(2, 0, 2));
  ASSERT_TRUE(graph.Connect({0, 0, 1, 0, Graph::ConnectionKind::EVENT}));
  ASSERT_TRUE(graph.Connect({0, 0, 1, 0, Graph::ConnectionKind::AUDIO}));
  ASSERT_TRUE(graph.Connect({0, 1, 2, 1, Graph::ConnectionKind::AUDIO}));
  graph.ForEachNode([&](Node& node) { graph.PrepareEventBuffers(node); });
  EXPECT_EQ(graph.GetEventBuffer().Find(2)->input.capacity(), 150u);
  // One event connection gives (1 + 1) * 150 = 300. The audio connection between the same two
  // nodes adds nothing, or this would be 450.
  EXPECT_EQ(graph.GetEventBuffer().Find(1)->input.capacity(), 300u);
}

TEST(EventBuffer, PushingToANodeWithoutListsChangesNothing) {
  EventBuffer buffer;
  buffer.Prepare(1, 150, 1);
  EXPECT_FALSE(buffer.Push(2, Note(0, 1)));
  EXPECT_EQ(buffer.Find(2), nullptr);
  EXPECT_TRUE(buffer.Find(1)->input.empty());
  EXPECT_TRUE(buffer.Push(1, Note(0, 1)));
  EXPECT_EQ(buffer.Find(1)->input.size(), 1u);

  // Preparing a node that has lists keeps them and what they hold; Clear removes them all.
  buffer.Prepare(1, 10, 3);
  EXPECT_EQ(buffer.Find(1)->input.size(), 1u);
  EXPECT_EQ(buffer.Find(1)->input.capacity(), 150u);
  EXPECT_EQ(buffer.Find(1)->outputs.size(), 1u);
  buffer.Clear();
  EXPECT_EQ(buffer.Find(1), nullptr);
  EXPECT_FALSE(buffer.Push(1, Note(0, 1)));
}

TEST(EventBuffer, TheEventBeyondTheReservationWarnsOnceAndEveryEventIsKept) {
  // Messages from the audio thread wait in a queue until drained. Emptying it before the capture
  // exists keeps earlier tests' messages out of the counts below.
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  EventBuffer buffer;
  buffer.Prepare(0, kEventsPerSource, 0);
  // Exactly fills the reservation: the 150th event still fits, so the drain that follows must
  // bring no warning.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(buffer.Push(0, Note(0, i)));
  log::DrainRealtimeLog();
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Audio"), 0);
  // The 151st event is the first beyond the reservation. Ten pushes go past it, yet one warning is
  // expected.
  for (int i = 150; i < 160; ++i) ASSERT_TRUE(buffer.Push(0, Note(0, i)));
  log::DrainRealtimeLog();
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Audio"), std::vector<std::string>{kFullText});
  const std::vector<Event>& list = buffer.Find(0)->input;
  ASSERT_EQ(list.size(), 160u);
  // Notes 0 to 159 in sequence show that growing the list neither dropped nor reordered an event.
  for (int i = 0; i < 160; ++i)
    EXPECT_EQ(list[static_cast<std::size_t>(i)].As<NoteOnEvent>().note, i);
}

TEST(EventBuffer, EmittingOnAPortTheNodeLacksAppendsNothing) {
  EventLists lists;
  lists.outputs.resize(1);
  EXPECT_TRUE(lists.Emit(0, Note(1, 1)));
  // Ports count from 0, so with one output list port 1 is the first invalid one.
  EXPECT_FALSE(lists.Emit(1, Note(1, 1)));
  EXPECT_EQ(lists.outputs[0].size(), 1u);
}

TEST(EventBuffer, ClearingListsReleasesTheirPayloads) {
  const auto map = std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::TimeSignature());
  EventLists lists;
  lists.outputs.resize(1);
  lists.input.push_back(Event::Make(0, SetMetronomeTempoMapEvent{map}));
  lists.Emit(0, Event::Make(0, SetMetronomeTempoMapEvent{map}));
  // One reference is the local map, one is in the input list and one in the output list.
  EXPECT_EQ(map.use_count(), 3);
  lists.Clear();
  EXPECT_EQ(map.use_count(), 1);
}

TEST(SortEventsByOffset, OrdersByOffsetAndKeepsTheOrderOfEqualOffsets) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> offsets;
  };
  // The merged case is three ascending runs joined together. Offset 0 stands at indices 0, 4 and
  // 8, so the sorted list must begin with notes 0, 4, 8.
  const Case cases[] = {
      {"empty", {}},
      {"one", {5}},
      {"sorted", {0, 0, 1, 2, 2, 3}},
      {"reversed", {9, 8, 8, 7, 3, 3, 0}},
      {"equal", {4, 4, 4, 4}},
      {"merged sources", {0, 100, 256, 511, 0, 100, 256, 300, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Event> list;
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      list.push_back(Note(c.offsets[i], static_cast<std::int32_t>(i)));
    // The reference: the standard library's stable sort over (offset, emission index).
    std::vector<std::pair<std::uint64_t, std::int32_t>> expected;
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      expected.push_back({c.offsets[i], static_cast<std::int32_t>(i)});
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    SortEventsByOffset(list);
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].GetOffset(), expected[i].first);
      EXPECT_EQ(list[i].As<NoteOnEvent>().note, expected[i].second);
    }
  }
}

TEST(SortEventsByOffset, MatchesAStableSortOnRandomListsWithoutAllocatingOrLosingReferences) {
  const auto map = std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::TimeSignature());
  // A fixed seed produces the same lists on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<Event> list;
    list.reserve(450);
    std::vector<std::pair<std::uint64_t, std::int32_t>> expected;
    const std::size_t n = 1 + random() % 450;
    for (std::size_t i = 0; i < n; ++i) {
      // Sixteen possible offsets for up to 450 events force many ties, which is where an unstable
      // sort would show.
      const std::uint64_t offset = random() % 16;
      // Every fifth event holds a shared pointer, so the sort also has to move payloads that need
      // their hooks. It has no note number, and -1 stands for it in the expected list.
      if (i % 5 == 0) {
        list.push_back(Event::Make(offset, SetMetronomeTempoMapEvent{map}));
        expected.push_back({offset, -1});
      } else {
        list.push_back(Note(offset, static_cast<std::int32_t>(i)));
        expected.push_back({offset, static_cast<std::int32_t>(i)});
      }
    }
    // Comparing offsets alone matters here: comparing whole pairs would move the -1 entries to the
    // front of their ties.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Taken once the list is full: with n = 450 there are 90 map events, so the count is 91.
    const long references = map.use_count();
    {
      // The scope covers the sort and its own check, and ends before the comparisons below.
      corvane::test::RealtimeScope scope;
      SortEventsByOffset(list);
      EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
    }
    // A payload duplicated or dropped while events change places would leave a different count.
    EXPECT_EQ(map.use_count(), references);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(list[i].GetOffset(), expected[i].first);
      if (expected[i].second < 0) {
        ASSERT_TRUE(list[i].Is<SetMetronomeTempoMapEvent>());
      } else {
        ASSERT_EQ(list[i].As<NoteOnEvent>().note, expected[i].second);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::audio
