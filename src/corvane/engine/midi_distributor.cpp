#include "corvane/engine/midi_distributor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace corvane::quillfin::engine {
namespace {

// The block's MIDI when the shell has given none.
const juce::MidiBuffer& EmptyBuffer() {
  static const juce::MidiBuffer empty;
  return empty;
}

const juce::MidiBuffer* emptyBuffer = &EmptyBuffer();  // built at load, not on the audio thread

// The one place that walks the framework's MIDI storage: the event at position, and where the
// next one starts.
MidiEvent ReadEvent(const std::uint8_t* position, const std::uint8_t** next) {
  const juce::MidiMessageMetadata metadata = *juce::MidiBufferIterator(position);
  // The next event's header follows the bytes of this one.
  *next = metadata.data + metadata.numBytes;
  return MidiEvent{metadata.data, metadata.numBytes, metadata.samplePosition};
}

}  // namespace

MidiKey MakeMidiKey(const std::uint8_t* data, int size) {
  MidiKey key;
  if (size < 1) return key;
  key.channel = data[0] >= 0xF0 ? 0 : (data[0] & 0x0F) + 1;
  key.dataByte = size >= 2 ? data[1] : 0;
  return key;
}

std::size_t MidiKeyHash::operator()(const MidiKey& key) const {
  const std::uint32_t value = static_cast<std::uint32_t>(key.dataByte + 255 * key.channel);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 4; ++i) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(hash);
}

const MidiDistributor::ControllerMapping& MidiDistributor::GenericKeyboard() {
  static const ControllerMapping mapping{"GenericKeyboard", {}};
  return mapping;
}

MidiDistributor::MidiEventSequence::MidiEventSequence(const juce::MidiBuffer* buffer,
                                                      const Routes& routes)
    : buffer_(buffer != nullptr ? buffer : emptyBuffer), routes_(&routes) {
  position_ = buffer_->data.begin();
  end_ = buffer_->data.end();
  MidiEvent first;
  hasEvent_ = Peek(first);
  firstSamplePosition_ = hasEvent_ ? first.samplePosition : 0;
}

bool MidiDistributor::MidiEventSequence::Peek(MidiEvent& event) const {
  if (position_ == nullptr || position_ >= end_) return false;
  const std::uint8_t* next = nullptr;
  event = ReadEvent(position_, &next);
  return true;
}

bool MidiDistributor::MidiEventSequence::Next(MidiEvent& event) {
  if (position_ == nullptr || position_ >= end_) return false;
  event = ReadEvent(position_, &position_);
  return true;
}

void MidiDistributor::SetMapping(const ControllerMapping& mapping) {
  mappingName_ = mapping.name;
  mappingTable_ = mapping.table;
}

void MidiDistributor::AddListener(const MidiKey& key, Listener* listener) {
  routes_[key].push_back(listener);
}

void MidiDistributor::RemoveListener(const MidiKey& key, Listener* listener) {
  const auto found = routes_.find(key);
  if (found == routes_.end()) return;
  auto& listeners = found->second;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
  if (listeners.empty()) routes_.erase(found);
}

void MidiDistributor::Distribute() {
  if (currentBuffer_ == nullptr) return;
  MidiEventSequence sequence(currentBuffer_, routes_);
  MidiEvent event;
  while (sequence.Next(event)) {
    if (routes_.empty()) continue;
    const auto found = routes_.find(MakeMidiKey(event.data, event.size));
    if (found == routes_.end()) continue;
    for (Listener* listener : found->second) listener->HandleMidiEvent(event);
  }
}

}  // namespace corvane::quillfin::engine
