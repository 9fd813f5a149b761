#pragma once
// The base of every node of the audio graph: an id, a name, its port counts, its named numeric
// parameters (parameter 0 is "Bypass") and a listener told of parameter changes. After the graph
// is handed to the audio thread, every operation runs there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/graph/event.h"
#include "corvane/audio/graph/event_buffer.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class Node : private corvane::noncopyable {
 public:
  static constexpr std::int32_t kBypassParameter = 0;

  struct Ports {
    std::int32_t audioInputs = 0;
    std::int32_t audioOutputs = 0;
    std::int32_t eventInputs = 0;
    std::int32_t eventOutputs = 0;
  };

  struct ParameterInfo {
    std::int32_t id = 0;
    std::string name;
    // Free for a node's own use; nothing in the graph reads it.
    bool flag = false;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnParameterChanged(std::int32_t nodeId, std::int32_t parameterId,
                                    double value) = 0;
  };

  // Registers parameter {0, "Bypass"}.
  Node(std::int32_t id, std::string name, Ports ports);
  virtual ~Node() = default;

  // Sizes everything the node needs for blocks of up to maxFrames frames. Not on the audio thread
  // while another one renders.
  virtual void Prepare(std::uint64_t maxFrames, double sampleRate) = 0;
  // Renders one block into the node's audio output view, reading the input list (sorted by offset)
  // and appending to the output lists, one per event output port.
  virtual void Process(AudioBufferView& view, EventLists& events) = 0;
  virtual void Reset() = 0;
  // Back to the start of the song: the next block does not continue the previous one.
  virtual void Rewind() = 0;
  virtual bool AcceptsEventType(std::uint64_t /*type*/) const { return false; }
  virtual double GetParameter(std::int32_t id) const = 0;
  virtual void SetParameterValue(std::int32_t id, double value) = 0;
  virtual void SetParameterWhileBypassed(std::int32_t id, double value) {
    SetParameterValue(id, value);
  }
  // Whether the node handled the event.
  virtual bool HandleEvent(const Event& /*event*/) { return false; }
  // The flag of the parameter at that index of the list; false beyond the list.
  virtual bool GetParameterFlag(std::size_t index) const;
  // Nothing happens beyond the list.
  virtual void SetParameterFlag(std::size_t index, bool flag);
  // Frames of delay the node adds; none of the system's nodes adds any.
  virtual std::int64_t GetLatencyFrames() const { return 0; }
  // Whether the node keeps sounding after its input ends; none of the system's nodes does.
  virtual bool HasTail() const { return false; }

  // Parameter 0 sets bypassed (any value but 0); any other goes to SetParameterValue, or to
  // SetParameterWhileBypassed while bypassed. The listener, when set, then hears the change.
  void SetParameter(std::int32_t id, double value);
  // Logs at ERROR on "Audio" that the node does not know the parameter id.
  void ReportUnknownParameter(std::int32_t id) const;
  // Appends {id, name, no flag} to the parameter list; while the node is built.
  void AddParameter(std::int32_t id, std::string name);

  std::int32_t GetId() const { return id_; }
  const std::string& GetName() const { return name_; }
  const Ports& GetPorts() const { return ports_; }
  const std::vector<ParameterInfo>& GetParameters() const { return parameters_; }
  bool IsBypassed() const { return bypassed_; }
  // Not owned; none to stop telling.
  void SetListener(Listener* listener) { listener_ = listener; }
  Listener* GetListener() const { return listener_; }

 private:
  std::int32_t id_;
  std::string name_;
  Ports ports_;
  std::vector<ParameterInfo> parameters_;
  bool bypassed_ = false;
  Listener* listener_ = nullptr;
};

}  // namespace corvane::audio
