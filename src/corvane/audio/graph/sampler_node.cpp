/*
 * Turns note events into sound by cutting each block at the events' offsets. Process passes the
 * input list to RenderWithEvents, which alternates between HandleEvent, where notes start and stop
 * in the sampler, and the sampler's mixer, which fills the next piece. The list is walked once and
 * not sorted, so an event listed after one with a larger offset takes effect late, at that larger
 * offset.
 */
#include "corvane/audio/graph/sampler_node.h"

#include <algorithm>
#include <utility>

namespace corvane::audio {
namespace {

bool IsPlayable(std::int32_t note) {
  // The bounds match a 16-bit unsigned note: without this check the casts in HandleEvent would
  // turn note -1 into 65535.
  return note >= SamplerNode::kLowestNote && note <= SamplerNode::kHighestNote;
}

float Velocity(std::uint8_t velocity) { return static_cast<float>(velocity) / 127.0f; }

}  // namespace

SamplerNode::SamplerNode(std::int32_t id, std::string name, std::int32_t numSlots,
                         std::uint32_t polyphony, std::uint32_t numFadeVoices,
                         const Sampler::VoiceFactory& factory, const SampleDefinition& definition)
    : Node(id, std::move(name), {0, kNumOutputs, 1, 1}),
      sampler_(kNumOutputs, numSlots, polyphony, numFadeVoices, factory),
      definition_(definition) {}

SamplerNode::~SamplerNode() {
  for (std::int32_t slot = 0; slot < sampler_.GetNumSlots(); ++slot) sampler_.RemoveSample(slot);
}

void SamplerNode::AddSample(std::shared_ptr<Sample> sample) {
  if (!sample) return;
  // Read before the call, since the move may leave the pointer empty by the time the slot is
  // evaluated.
  const std::int32_t slot = sample->id;
  sampler_.AddSample(std::move(sample), slot);
}

void SamplerNode::Prepare(std::uint64_t maxFrames, double sampleRate) {
  sampler_.Prepare(maxFrames, sampleRate);
}

void SamplerNode::Reset() { sampler_.Reset(); }

bool SamplerNode::AcceptsEventType(std::uint64_t type) const {
  return type == Event::TypeOf<NoteOnEvent>() || type == Event::TypeOf<NoteOffEvent>();
}

double SamplerNode::GetParameter(std::int32_t id) const {
  ReportUnknownParameter(id);
  return 0.0;
}

void SamplerNode::SetParameterValue(std::int32_t id, double) { ReportUnknownParameter(id); }

bool SamplerNode::HandleEvent(const Event& event) {
  if (event.Is<NoteOnEvent>()) {
    const NoteOnEvent& on = event.As<NoteOnEvent>();
    if (!IsPlayable(on.note)) return false;
    sampler_.NoteOn(static_cast<std::uint16_t>(on.note), Velocity(on.velocity));
    return true;
  }
  if (event.Is<NoteOffEvent>()) {
    const NoteOffEvent& off = event.As<NoteOffEvent>();
    if (!IsPlayable(off.note)) return false;
    sampler_.NoteOff(static_cast<std::uint16_t>(off.note), Velocity(off.velocity));
    return true;
  }
  return false;
}

void SamplerNode::Process(AudioBufferView& view, EventLists& events) {
  RenderWithEvents(view, events.input);
}

void SamplerNode::RenderWithEvents(AudioBufferView& view, const std::vector<Event>& events) {
  const std::uint64_t frames = view.GetNumFrames();
  // Offsets past the block (a caller's error) would otherwise cut pieces beyond the view.
  const auto offsetOf = [frames](const Event& event) {
    return std::min(event.GetOffset(), frames);
  };
  // A block of zero frames renders no piece and so keeps the mask it came with.
  std::uint64_t silent = view.GetSilentMask();
  bool rendered = false;
  std::size_t next = 0;
  std::uint64_t begin = 0;
  // With 512 frames and events at 0, 100, 100 and 600, the first is handled, frames 0 to 99 are
  // rendered, both events at 100 are handled, then frames 100 to 511 are rendered. The last event,
  // held to 512, is handled after that and is heard from the next block on.
  for (;;) {
    while (next < events.size() && offsetOf(events[next]) <= begin) HandleEvent(events[next++]);
    const std::uint64_t end = next < events.size() ? offsetOf(events[next]) : frames;
    if (end > begin) {
      AudioBufferView piece = AudioBufferView::FrameRange(view, begin, end - begin);
      sampler_.GetMixer().Process(piece);
      sampler_.CollectFinishedVoices();
      silent = rendered ? (silent & piece.GetSilentMask()) : piece.GetSilentMask();
      rendered = true;
    }
    // Reaching the block's end is not enough: events held to that offset still need one more pass,
    // which renders nothing.
    if (end >= frames && next == events.size()) break;
    begin = end;
  }
  view.SetSilentMask(silent);
}

}  // namespace corvane::audio
