#pragma once
// Puts a sampler into the audio graph: note events arrive at frame offsets in the node's input
// list, and the block is rendered in pieces between those offsets, so that every note starts and
// ends on its own frame. The engine's metronome graph plays its two click sounds through one.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/audio/graph/node.h"
#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/sampler.h"

namespace corvane::audio {

class SamplerNode : public Node {
 public:
  static constexpr std::int32_t kNumOutputs = 18;
  // The notes a sampler can play.
  static constexpr std::int32_t kLowestNote = 0;
  static constexpr std::int32_t kHighestNote = 65535;

  // 0 audio inputs, 18 audio outputs, 1 event input and output. The sampler gets 18 outputs and
  // the slots, polyphony, fade voices and voice factory given. The definition describes the
  // samples the node plays; not owned, it must outlive the node.
  SamplerNode(std::int32_t id, std::string name, std::int32_t numSlots, std::uint32_t polyphony,
              std::uint32_t numFadeVoices, const Sampler::VoiceFactory& factory,
              const SampleDefinition& definition);
  // Removes every sample from the sampler first.
  ~SamplerNode() override;

  // Into the slot of the sample's id (see Sampler::AddSample).
  void AddSample(std::shared_ptr<Sample> sample);

  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  void Process(AudioBufferView& view, EventLists& events) override;
  void Reset() override;
  void Rewind() override {}
  bool AcceptsEventType(std::uint64_t type) const override;
  double GetParameter(std::int32_t id) const override;
  void SetParameterValue(std::int32_t id, double value) override;
  // Note-ons and note-offs of notes 0 to 65,535 reach the sampler at velocity ÷ 127; other notes
  // and other events are not handled.
  bool HandleEvent(const Event& event) override;

  // Renders the view in pieces that end at the offsets of the input events, handling every event
  // before the piece that starts at its offset. Offsets beyond the block count as its end. The
  // view's silent mask ends as the AND of the pieces' masks.
  void RenderWithEvents(AudioBufferView& view, const std::vector<Event>& events);

  Sampler& GetSampler() { return sampler_; }
  const SampleDefinition& GetSampleDefinition() const { return definition_; }

 private:
  Sampler sampler_;
  const SampleDefinition& definition_;
};

}  // namespace corvane::audio
