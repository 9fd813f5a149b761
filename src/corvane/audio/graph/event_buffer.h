#pragma once
// The event lists of one audio graph: per node, the input list of the events it reads in a block
// and one output list per event output port. Lists are reserved before processing, so that a block
// never allocates; a list that fills up anyway is logged and grows.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "corvane/audio/graph/event.h"

namespace corvane::audio {

// What every source of events may put into one list in one block.
constexpr std::size_t kEventsPerSource = 150;

// Appends a copy of the event. A full list is logged once, on the audio thread's log, and then
// grows, which allocates: the reservations are sized so that this never happens.
void AppendEvent(std::vector<Event>& list, const Event& event);

// Sorts the events by offset in place, equal offsets keeping their order. An insertion sort: the
// lists are short and nearly sorted, and it needs no buffer (std::stable_sort allocates one).
void SortEventsByOffset(std::vector<Event>& list);

// One node's lists.
struct EventLists {
  // Events for the node, sorted by offset when the node reads them.
  std::vector<Event> input;
  // One per event output port of the node.
  std::vector<std::vector<Event>> outputs;

  // Appends to the list of an output port; false (nothing appended) for a port the node lacks.
  bool Emit(std::size_t port, const Event& event);
  // Empties every list; each removed event's payload is released.
  void Clear();
};

class EventBuffer {
 public:
  // Enters lists for a node: the input list reserved for inputCapacity events and numOutputs output
  // lists of kEventsPerSource each. A node that has lists keeps them. Not on the audio thread.
  void Prepare(std::int32_t nodeId, std::size_t inputCapacity, std::size_t numOutputs);
  // Appends a copy of the event to the node's input list (see AppendEvent). False, and nothing
  // changes, when the node has no lists.
  bool Push(std::int32_t nodeId, const Event& event);
  // Removes every node's lists (before the graph is prepared again). Not on the audio thread.
  void Clear();

  // The node's lists, or none. Entries stay where they are until Clear.
  EventLists* Find(std::int32_t nodeId);
  const EventLists* Find(std::int32_t nodeId) const;

 private:
  std::unordered_map<std::int32_t, EventLists> lists_;
};

}  // namespace corvane::audio
