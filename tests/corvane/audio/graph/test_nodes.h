#pragma once
// Nodes for graph tests: one that emits scripted events every block, one that records what reaches
// it. Both keep fixed-size storage, so they allocate nothing while a graph runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/audio/graph/node.h"

namespace corvane::audio::test {

// Emits, every block, copies of its script on its event output ports (port of each entry).
class EmitterNode : public Node {
 public:
  struct Entry {
    std::size_t port;
    Event event;
  };

  EmitterNode(std::int32_t id, std::int32_t eventOutputs, std::int32_t audioOutputs = 0)
      : Node(id, "Emitter " + std::to_string(id), {0, audioOutputs, 1, eventOutputs}) {}

  void Prepare(std::uint64_t, double) override {}
  void Process(AudioBufferView& view, EventLists& events) override {
    for (const Entry& e : script) events.Emit(e.port, e.event);
    if (clearAudio) view.Clear();
    ++blocks;
  }
  void Reset() override { ++resets; }
  void Rewind() override {}
  double GetParameter(std::int32_t id) const override {
    ReportUnknownParameter(id);
    return 0.0;
  }
  void SetParameterValue(std::int32_t id, double value) override {
    lastSet = {id, value};
    ++setCalls;
  }
  void SetParameterWhileBypassed(std::int32_t id, double value) override {
    lastSet = {id, value};
    ++bypassedSetCalls;
  }

  std::vector<Entry> script;
  bool clearAudio = false;
  int blocks = 0;
  int resets = 0;
  int setCalls = 0;
  int bypassedSetCalls = 0;
  std::pair<std::int32_t, double> lastSet{-1, 0.0};
};

// Records the offsets and a mark of every input event (the note of note events, -1 for others) of
// the last block, and the frame count it was given.
class RecorderNode : public Node {
 public:
  static constexpr std::size_t kCapacity = 1024;
  struct Seen {
    std::uint64_t offset;
    std::int64_t mark;
  };

  explicit RecorderNode(std::int32_t id, std::int32_t audioOutputs = 0,
                        std::int32_t audioInputs = 0)
      : Node(id, "Recorder " + std::to_string(id), {audioInputs, audioOutputs, 1, 1}) {}

  void Prepare(std::uint64_t, double) override {}
  void Process(AudioBufferView& view, EventLists& events) override {
    count = 0;
    frames = view.GetNumFrames();
    channels = view.GetNumChannels();
    for (const Event& e : events.input) {
      if (count == kCapacity) break;
      std::int64_t mark = -1;
      if (e.Is<NoteOnEvent>()) mark = e.As<NoteOnEvent>().note;
      if (e.Is<NoteOffEvent>()) mark = e.As<NoteOffEvent>().note;
      seen[count++] = {e.GetOffset(), mark};
    }
    totalEvents += events.input.size();
    if (markSilent) view.SetSilentMask(AudioBufferView::kAllSilent);
  }
  void Reset() override {}
  void Rewind() override {}
  double GetParameter(std::int32_t id) const override {
    ReportUnknownParameter(id);
    return 0.0;
  }
  void SetParameterValue(std::int32_t id, double) override { ReportUnknownParameter(id); }

  std::vector<Seen> Marks() const { return {seen.begin(), seen.begin() + count}; }

  std::array<Seen, kCapacity> seen{};
  std::size_t count = 0;
  std::size_t totalEvents = 0;
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  bool markSilent = false;
};

}  // namespace corvane::audio::test
