// Events carry any small struct inline; a struct holding a shared pointer is copied and released
// through its hooks, so references are never lost or leaked.
#include "corvane/audio/graph/event.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;

// Checks that an event keeps its payload, type tag and offset through copying, assignment and
// destruction. Each test puts a tempo map held by a shared pointer into events and reads use_count
// after every step, since a missed or repeated hook shows up there as a wrong number. Plain
// structs go through the same calls with null hooks. The map made here starts with one reference,
// the caller's own.
std::shared_ptr<const TempoMap> MakeMap(double bpm) {
  return std::make_shared<const TempoMap>(bpm, 0.25, TimeSignature(4, 4));
}

TEST(Event, PlainStructsTravelInlineWithoutHooksUnderTheirOwnTags) {
  const Event on = Event::Make(7, NoteOnEvent{60, 100, -1});
  const Event off = Event::Make(9, NoteOffEvent{61, 90, 5});
  const Event transport = Event::Make(0, SampleTransportEvent{1.5, 2.25});

  EXPECT_TRUE(on.Is<NoteOnEvent>());
  EXPECT_FALSE(on.Is<NoteOffEvent>());
  EXPECT_NE(on.GetType(), off.GetType());
  EXPECT_NE(on.GetType(), transport.GetType());
  EXPECT_NE(Event::TypeOf<SetMetronomeTempoMapEvent>(), on.GetType());
  EXPECT_EQ(on.GetType(), Event::TypeOf<NoteOnEvent>());
  // Null hooks mean that there is nothing to run when these payloads are copied or destroyed.
  for (const Event* e : {&on, &off, &transport}) {
    EXPECT_EQ(e->GetCopyHook(), nullptr);
    EXPECT_EQ(e->GetDestroyHook(), nullptr);
  }
  EXPECT_EQ(on.GetOffset(), 7u);
  EXPECT_EQ(on.As<NoteOnEvent>().note, 60);
  EXPECT_EQ(on.As<NoteOnEvent>().velocity, 100);
  EXPECT_EQ(on.As<NoteOnEvent>().source, -1);
  EXPECT_EQ(off.As<NoteOffEvent>().source, 5);
  EXPECT_EQ(transport.As<SampleTransportEvent>().end, 2.25);

  const Event copy = transport;
  EXPECT_EQ(copy.GetType(), transport.GetType());
  EXPECT_EQ(copy.GetOffset(), 0u);
  EXPECT_EQ(copy.As<SampleTransportEvent>().start, 1.5);
}

TEST(Event, CopiesOfATempoMapEventKeepTheReferenceCountBalanced) {
  const auto map = MakeMap(120.0);
  {
    Event first = Event::Make(3, SetMetronomeTempoMapEvent{map});
    EXPECT_NE(first.GetCopyHook(), nullptr);
    EXPECT_NE(first.GetDestroyHook(), nullptr);
    // The local map and the payload of first; the temporary struct passed to Make has already
    // released its own reference.
    EXPECT_EQ(map.use_count(), 2);
    {
      const Event second = first;
      EXPECT_EQ(map.use_count(), 3);
      EXPECT_EQ(second.As<SetMetronomeTempoMapEvent>().tempoMap, map);
      EXPECT_EQ(second.GetOffset(), 3u);
    }
    // The inner block has ended, so the destructor of second has given back what its copy took.
    EXPECT_EQ(map.use_count(), 2);
  }
  EXPECT_EQ(map.use_count(), 1);
}

TEST(Event, AssignReleasesTheOwnPayloadAndTakesTheOthersHooks) {
  const auto a = MakeMap(120.0);
  const auto b = MakeMap(90.0);
  Event event = Event::Make(1, SetMetronomeTempoMapEvent{a});
  const Event other = Event::Make(2, SetMetronomeTempoMapEvent{b});
  event.Assign(other);
  EXPECT_EQ(a.use_count(), 1);
  // Held by b, other and event. The map a is back to its local reference because event let go of
  // it.
  EXPECT_EQ(b.use_count(), 3);
  EXPECT_EQ(event.GetOffset(), 2u);

  // Onto a plain event: the map is released and no hooks remain to run again.
  event = Event::Make(4, NoteOnEvent{1, 2, 3});
  EXPECT_EQ(b.use_count(), 2);
  EXPECT_EQ(event.GetDestroyHook(), nullptr);
  EXPECT_EQ(event.As<NoteOnEvent>().note, 1);

  // From a plain event onto a hooked one and back.
  Event hooked = Event::Make(5, SetMetronomeTempoMapEvent{a});
  event.Assign(hooked);
  // Held by a, hooked and event.
  EXPECT_EQ(a.use_count(), 3);
  hooked = event;  // assigning what it already equals
  EXPECT_EQ(a.use_count(), 3);

  // Onto itself: nothing released, nothing lost.
  Event& self = event;
  // Releasing the old payload before copying would destroy the very payload being copied, so
  // self-assignment has to leave it alone.
  event.Assign(self);
  EXPECT_EQ(a.use_count(), 3);
  EXPECT_EQ(event.As<SetMetronomeTempoMapEvent>().tempoMap, a);
}

TEST(Event, DestroyingThePayloadReleasesItOnceAndLeavesTheEventEmpty) {
  const auto map = MakeMap(120.0);
  {
    Event event = Event::Make(0, SetMetronomeTempoMapEvent{map});
    event.DestroyPayload();
    EXPECT_EQ(map.use_count(), 1);
    EXPECT_FALSE(event.Is<SetMetronomeTempoMapEvent>());
    EXPECT_EQ(event.GetDestroyHook(), nullptr);
    // A second call finds no hook and does nothing, and so does the destructor at the end of the
    // block. Otherwise the count would fall below the reference that map still holds.
    event.DestroyPayload();
  }
  EXPECT_EQ(map.use_count(), 1);
}

}  // namespace
}  // namespace corvane::audio
