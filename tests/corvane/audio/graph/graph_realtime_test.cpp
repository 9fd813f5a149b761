// Running a prepared graph allocates, frees and locks nothing: events are copied into reserved
// lists, merged, sorted in place and released at the end of every block.
#include <gtest/gtest.h>

#include <memory>

#include "corvane/audio/graph/graph.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "test_nodes.h"

namespace corvane::audio {
namespace {

using Kind = Graph::ConnectionKind;

TEST(GraphRealtime, SteadyStateBlocksAllocateAndLockNothing) {
  const auto map = std::make_shared<const musical_theory::TempoMap>(
      120.0, 0.25, musical_theory::TimeSignature());
  Graph graph;
  auto a = std::make_shared<test::EmitterNode>(0, 1);
  auto b = std::make_shared<test::EmitterNode>(1, 1);
  auto recorder = std::make_shared<test::RecorderNode>(2, 2);
  graph.AddNode(recorder);
  graph.AddNode(a);
  graph.AddNode(b);
  ASSERT_TRUE(graph.Connect({0, 0, 2, 0, Kind::EVENT}));
  ASSERT_TRUE(graph.Connect({1, 0, 2, 0, Kind::EVENT}));
  // Each source fills its output list to the reservation, in falling offsets, so every block
  // sorts a full, unsorted input list.
  for (std::uint64_t i = 0; i < kEventsPerSource; ++i) {
    a->script.push_back(
        {0, Event::Make(kEventsPerSource - i, NoteOnEvent{static_cast<int>(i), 1, -1})});
    b->script.push_back({0, i % 3 == 0
                                ? Event::Make(i % 7, SetMetronomeTempoMapEvent{map})
                                : Event::Make(i % 7, NoteOffEvent{static_cast<int>(i), 1, -1})});
  }
  graph.Prepare(512, 44100.0);
  AudioBuffer buffer(2, 512);
  AudioBufferView view(buffer);
  const Event pushed = Event::Make(3, SetMetronomeTempoMapEvent{map});
  const long references = map.use_count();
  {
    corvane::test::RealtimeScope scope;
    for (int block = 0; block < 500; ++block) {
      for (std::uint64_t i = 0; i < kEventsPerSource; ++i) graph.GetEventBuffer().Push(2, pushed);
      graph.Process(view);
    }
    EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  }
  EXPECT_EQ(recorder->totalEvents, 500u * 3u * kEventsPerSource);
  EXPECT_EQ(map.use_count(), references);
  EXPECT_EQ(recorder->seen[0].offset, 0u);
}

}  // namespace
}  // namespace corvane::audio
