#pragma once
// The plug-in instance's entry for the host's MIDI: the shell hands it each block's MIDI buffer
// before the audio engine renders, the sampler controller reads the block's events through a
// MidiEventSequence, and after rendering Distribute routes every message to the listeners of its
// channel and first data byte. Audio-thread readers see raw bytes only (a framework MIDI message
// allocates for long system-exclusive messages).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace juce {
class MidiBuffer;
}

namespace corvane::quillfin::engine {

// One MIDI event of a block as the framework holds it: its bytes, not copied, and its frame.
struct MidiEvent {
  const std::uint8_t* data = nullptr;
  int size = 0;
  int samplePosition = 0;
};

// The route of a message: channel 0 for system messages (status 0xF0 and above), else 1 ... 16;
// and the byte after the status, 0 when the message has none.
struct MidiKey {
  int channel = 0;
  int dataByte = 0;
  bool operator==(const MidiKey& other) const {
    return channel == other.channel && dataByte == other.dataByte;
  }
};

// Never reads past size bytes.
MidiKey MakeMidiKey(const std::uint8_t* data, int size);

// 64-bit FNV-1a over the four little-endian bytes of data byte + 255 × channel.
struct MidiKeyHash {
  std::size_t operator()(const MidiKey& key) const;
};

class MidiDistributor : private corvane::noncopyable {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // Audio thread, while the shell holds the audio flag.
    virtual void HandleMidiEvent(const MidiEvent& event) = 0;
  };
  using Routes = std::unordered_map<MidiKey, std::vector<Listener*>, MidiKeyHash>;

  // A named controller mapping and its table (what a control's key stands for).
  struct ControllerMapping {
    std::string name;
    std::map<std::string, std::string> table;
  };
  // "GenericKeyboard", the mapping of this system, with an empty table.
  static const ControllerMapping& GenericKeyboard();

  // The block's MIDI events in order, read over a buffer (or over a constant empty one).
  class MidiEventSequence : private corvane::noncopyable {
   public:
    MidiEventSequence(const juce::MidiBuffer* buffer, const Routes& routes);
    virtual ~MidiEventSequence() = default;

    // The frame of the first event (0 when there is none), and whether there is one.
    int GetFirstSamplePosition() const { return firstSamplePosition_; }
    bool HasEvent() const { return hasEvent_; }
    // The next event without taking it; false at the end.
    bool Peek(MidiEvent& event) const;
    // Takes the next event; false at the end.
    bool Next(MidiEvent& event);

   private:
    const juce::MidiBuffer* buffer_;
    const Routes* routes_;
    int firstSamplePosition_ = 0;
    bool hasEvent_ = false;
    const std::uint8_t* position_ = nullptr;
    const std::uint8_t* end_ = nullptr;
  };

  MidiDistributor() = default;
  virtual ~MidiDistributor() = default;

  // Message thread, while no block is processed.
  void SetMapping(const ControllerMapping& mapping);
  const std::string& GetMappingName() const { return mappingName_; }
  const std::map<std::string, std::string>& GetMappingTable() const { return mappingTable_; }
  // Message thread, while no block is processed: listeners of a key, called in this order.
  void AddListener(const MidiKey& key, Listener* listener);
  void RemoveListener(const MidiKey& key, Listener* listener);
  const Routes& GetRoutes() const { return routes_; }

  // Audio thread: the block's MIDI (not owned), set by the shell before the engine renders.
  void SetCurrentBuffer(const juce::MidiBuffer* buffer) { currentBuffer_ = buffer; }
  const juce::MidiBuffer* GetCurrentBuffer() const { return currentBuffer_; }
  // Audio thread: the block's events over the current buffer.
  MidiEventSequence GetEventSequence() const { return MidiEventSequence(currentBuffer_, routes_); }
  // Audio thread, after the engine has rendered: every event of the current buffer to the
  // listeners of its key; nothing without a buffer.
  void Distribute();

 private:
  Routes routes_;
  std::string mappingName_;
  std::map<std::string, std::string> mappingTable_;
  const juce::MidiBuffer* currentBuffer_ = nullptr;
};

}  // namespace corvane::quillfin::engine
