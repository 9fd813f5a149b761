#pragma once
// A small audio graph: nodes under integer ids and connections from an output port of one node to
// an input port of another, for audio or for events, with the event lists the nodes exchange.
// Built on the message thread; prepared, reset and run once per block on the audio thread.
//
// Nodes run in ascending id order and every list is emptied after the block, so events reach a
// node only from nodes with lower ids.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/graph/event_buffer.h"
#include "corvane/audio/graph/node.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class Graph : private corvane::noncopyable {
 public:
  enum class ConnectionKind : std::int32_t { AUDIO = 0, EVENT = 1 };

  struct Connection {
    std::int32_t sourceNode = 0;
    std::int32_t sourcePort = 0;
    std::int32_t destinationNode = 0;
    std::int32_t destinationPort = 0;
    ConnectionKind kind = ConnectionKind::AUDIO;

    bool operator==(const Connection& other) const {
      return sourceNode == other.sourceNode && sourcePort == other.sourcePort &&
             destinationNode == other.destinationNode && destinationPort == other.destinationPort &&
             kind == other.kind;
    }
    bool operator!=(const Connection& other) const { return !(*this == other); }
  };

  // Stores the node under its id, replacing one with the same id, and lists it as a source node
  // unless connections already end at its id.
  void AddNode(std::shared_ptr<Node> node);
  // Connects two ports of nodes already added, each port within its node's count of that kind.
  // Errors are logged and change nothing. False as well when the connection was already made.
  bool Connect(const Connection& connection);

  // Calls f(Node&) for every node in ascending id order.
  template <typename F>
  void ForEachNode(F&& f) const {
    for (const auto& entry : nodes_) f(*entry.second);
  }

  // Enters the node's lists into the event buffer: the input list reserved for kEventsPerSource
  // events plus as many for each event connection that ends at the node, one output list per event
  // output port. A node that has lists keeps them.
  void PrepareEventBuffers(const Node& node);

  // For a new block size or sample rate: the event lists are made anew for every node, then every
  // node is prepared. Not while a block renders.
  void Prepare(std::uint64_t maxFrames, double sampleRate);
  // Resets every node.
  void Reset();
  // Runs one block: every prepared node in id order first takes the events of the output lists its
  // event connections come from (in connection order) into its input list, which is sorted by
  // offset (stable), then processes the view's channels up to its audio output count; afterwards
  // every list is emptied. Events for a node are pushed into the event buffer before the block.
  // Audio connections are recorded but carry nothing: every node renders into the view it is
  // given. Allocates nothing.
  void Process(AudioBufferView& view);

  EventBuffer& GetEventBuffer() { return events_; }
  const EventBuffer& GetEventBuffer() const { return events_; }

  // The node under that id, or none.
  std::shared_ptr<Node> GetNode(std::int32_t id) const;
  const std::vector<std::shared_ptr<Node>>& GetSourceNodes() const { return sourceNodes_; }
  // The connections from or to a node, in the order they were made.
  const std::vector<Connection>& GetOutgoingConnections(std::int32_t nodeId) const;
  const std::vector<Connection>& GetIncomingConnections(std::int32_t nodeId) const;

 private:
  // A node as Process runs it, fixed at Prepare.
  struct Step {
    Node* node;
    EventLists* lists;
    const std::vector<Connection>* incoming;  // none when no connection ends at the node
  };

  std::map<std::int32_t, std::shared_ptr<Node>> nodes_;
  std::map<std::int32_t, std::vector<Connection>> outgoing_;
  std::map<std::int32_t, std::vector<Connection>> incoming_;
  std::vector<std::shared_ptr<Node>> sourceNodes_;
  EventBuffer events_;
  std::vector<Step> steps_;
};

}  // namespace corvane::audio
