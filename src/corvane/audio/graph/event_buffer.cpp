/*
 * Keeps the lists that events travel through. Prepare reserves a node's lists once, Push and Emit
 * append copies to them, and sorting brings a list into time order. Clearing one node's EventLists
 * empties it for the next block, while clearing the EventBuffer drops the lists themselves and
 * voids the pointers Find gave out.
 */
#include "corvane/audio/graph/event_buffer.h"

#include "corvane/log/realtime_log.h"

namespace corvane::audio {

void AppendEvent(std::vector<Event>& list, const Event& event) {
  if (list.size() == list.capacity()) {
    CORVANE_RT_LOG(WARNING, log::Audio)
        << "Event buffer is full so it will be reallocated on the audio thread! This should never "
           "happen; reconsider the buffer maximum capacity or stop flooding it.";
  }
  // Growing moves the list to new storage, so references to its events do not survive an append to
  // a full list.
  list.push_back(event);
}

void SortEventsByOffset(std::vector<Event>& list) {
  const std::size_t n = list.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (list[i - 1].GetOffset() <= list[i].GetOffset()) continue;  // already in place
    // Held as a copy because the shifts overwrite slot i: offsets 0, 64, 32 pass through 0, 64, 64
    // to 0, 32, 64.
    const Event moving = list[i];
    std::size_t j = i;
    // Strictly greater only: an event never passes one with an equal offset.
    while (j > 0 && list[j - 1].GetOffset() > moving.GetOffset()) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moving;
  }
}

bool EventLists::Emit(std::size_t port, const Event& event) {
  if (port >= outputs.size()) return false;
  AppendEvent(outputs[port], event);
  return true;
}

void EventLists::Clear() {
  input.clear();
  // The outer vector keeps its size, so that Emit still finds each port afterwards.
  for (std::vector<Event>& list : outputs) list.clear();
}

void EventBuffer::Prepare(std::int32_t nodeId, std::size_t inputCapacity, std::size_t numOutputs) {
  // For a node already entered, other capacities or port counts take effect only after Clear.
  const auto [entry, added] = lists_.try_emplace(nodeId);
  if (!added) return;
  EventLists& lists = entry->second;
  lists.input.reserve(inputCapacity);
  lists.outputs.resize(numOutputs);
  for (std::vector<Event>& list : lists.outputs) list.reserve(kEventsPerSource);
}

bool EventBuffer::Push(std::int32_t nodeId, const Event& event) {
  EventLists* lists = Find(nodeId);
  if (!lists) return false;
  AppendEvent(lists->input, event);
  return true;
}

void EventBuffer::Clear() { lists_.clear(); }

EventLists* EventBuffer::Find(std::int32_t nodeId) {
  const auto found = lists_.find(nodeId);
  return found == lists_.end() ? nullptr : &found->second;
}

const EventLists* EventBuffer::Find(std::int32_t nodeId) const {
  const auto found = lists_.find(nodeId);
  return found == lists_.end() ? nullptr : &found->second;
}

}  // namespace corvane::audio
