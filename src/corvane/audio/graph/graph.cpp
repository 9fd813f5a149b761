/*
 * Builds the graph and runs it block by block. AddNode and Connect fill maps keyed by node id;
 * Prepare flattens them into steps of raw pointers to each node, its event lists and its incoming
 * connections, so that Process only looks up the sources of events. Those pointers make Prepare
 * necessary again after nodes or connections change and before the next Process. Within a block,
 * events pass from output lists to input lists, while the nodes render one after another into the
 * same view.
 */
#include "corvane/audio/graph/graph.h"

#include <algorithm>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::audio {
namespace {

// The getters return references, so a node without connections needs an empty list that outlives
// the call.
const std::vector<Graph::Connection> kNoConnections;

bool Contains(const std::vector<Graph::Connection>& list, const Graph::Connection& connection) {
  return std::find(list.begin(), list.end(), connection) != list.end();
}

// The count of ports of the connection's kind.
std::int32_t Outputs(const Node& node, Graph::ConnectionKind kind) {
  return kind == Graph::ConnectionKind::AUDIO ? node.GetPorts().audioOutputs
                                              : node.GetPorts().eventOutputs;
}

std::int32_t Inputs(const Node& node, Graph::ConnectionKind kind) {
  return kind == Graph::ConnectionKind::AUDIO ? node.GetPorts().audioInputs
                                              : node.GetPorts().eventInputs;
}

}  // namespace

void Graph::AddNode(std::shared_ptr<Node> node) {
  if (!node) return;
  const std::int32_t id = node->GetId();
  // Creates an empty entry for a new id, so a null pointer here means that nothing is replaced.
  auto& stored = nodes_[id];
  if (stored) {
    // The replaced node is no longer part of the graph, so it is no source of it either.
    sourceNodes_.erase(std::remove(sourceNodes_.begin(), sourceNodes_.end(), stored),
                       sourceNodes_.end());
  }
  stored = node;
  // Connections belong to the id and not to the node object, so a replacement inherits them and is
  // a source only if none end there.
  const auto incoming = incoming_.find(id);
  if (incoming == incoming_.end() || incoming->second.empty())
    sourceNodes_.push_back(std::move(node));
}

bool Graph::Connect(const Connection& connection) {
  const auto source = nodes_.find(connection.sourceNode);
  const auto destination = nodes_.find(connection.destinationNode);
  const auto report = [&](const char* problem) {
    CORVANE_LOG(ERROR, log::Audio)
        << problem << "\nTrying to connect node: " << connection.sourceNode
        << "to: " << connection.destinationNode;
    return false;
  };
  if (source == nodes_.end() || destination == nodes_.end())
    return report("Nodes must be added before we can connect them.");
  // Ports count from 0: a node with 2 outputs of this kind accepts 0 and 1.
  if (connection.sourcePort < 0 ||
      connection.sourcePort >= Outputs(*source->second, connection.kind))
    return report(
        "Can't connect from a node output that is greater than the actual number of outputs this "
        "node has.");
  if (connection.destinationPort < 0 ||
      connection.destinationPort >= Inputs(*destination->second, connection.kind))
    return report(
        "Can't connect to a node input that is greater than the actual number of inputs this node "
        "has");

  // Entries are created only after all checks have passed, so a refused connection leaves no empty
  // list behind.
  std::vector<Connection>& outgoing = outgoing_[connection.sourceNode];
  std::vector<Connection>& incoming = incoming_[connection.destinationNode];
  const bool inOutgoing = Contains(outgoing, connection);
  const bool inIncoming = Contains(incoming, connection);
  if (!inOutgoing) outgoing.push_back(connection);
  if (!inIncoming) incoming.push_back(connection);
  // A connection of either kind ends the destination's time as a source node.
  sourceNodes_.erase(std::remove(sourceNodes_.begin(), sourceNodes_.end(), destination->second),
                     sourceNodes_.end());
  return !(inOutgoing && inIncoming);
}

void Graph::PrepareEventBuffers(const Node& node) {
  std::size_t eventConnections = 0;
  for (const Connection& c : GetIncomingConnections(node.GetId()))
    if (c.kind == ConnectionKind::EVENT) ++eventConnections;
  // A negative count would turn into a huge size in the cast below.
  const std::int32_t outputs = std::max(node.GetPorts().eventOutputs, 0);
  // The extra share is for events pushed from outside: with two event connections the input list
  // holds 150 + 150 * 2 = 450 events.
  events_.Prepare(node.GetId(), kEventsPerSource + kEventsPerSource * eventConnections,
                  static_cast<std::size_t>(outputs));
}

void Graph::Prepare(std::uint64_t maxFrames, double sampleRate) {
  // Must come first, since the event buffer leaves existing lists as they are and would keep the
  // old capacities.
  events_.Clear();
  steps_.clear();
  steps_.reserve(nodes_.size());
  ForEachNode([&](Node& node) {
    PrepareEventBuffers(node);
    node.Prepare(maxFrames, sampleRate);
    const auto incoming = incoming_.find(node.GetId());
    // The lists were entered just above, so Find gives no null here, and Process relies on that.
    // Map entries keep their addresses when others are added, so pointers taken early in the loop
    // stay valid.
    steps_.push_back({&node, events_.Find(node.GetId()),
                      incoming == incoming_.end() ? nullptr : &incoming->second});
  });
}

void Graph::Reset() {
  ForEachNode([](Node& node) { node.Reset(); });
}

void Graph::Process(AudioBufferView& view) {
  for (const Step& step : steps_) {
    EventLists& lists = *step.lists;
    if (step.incoming) {
      for (const Connection& c : *step.incoming) {
        if (c.kind != ConnectionKind::EVENT) continue;
        const EventLists* source = events_.Find(c.sourceNode);
        if (!source || static_cast<std::size_t>(c.sourcePort) >= source->outputs.size()) continue;
        // Events are copied and stay in the source's list, so several connections can read the
        // same port.
        for (const Event& event : source->outputs[static_cast<std::size_t>(c.sourcePort)])
          AppendEvent(lists.input, event);
      }
    }
    // Pushed events come before connected ones in the list, and the stable sort keeps that order
    // at equal offsets.
    SortEventsByOffset(lists.input);

    const std::uint64_t channels = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(step.node->GetPorts().audioOutputs, 0)),
        view.GetNumChannels());
    if (channels == view.GetNumChannels()) {
      step.node->Process(view, lists);
    } else {
      // A node with fewer outputs than the view has channels sees only the first ones; with no
      // outputs it still runs, for its events.
      AudioBufferView outputs = AudioBufferView::ChannelRange(view, 0, channels);
      step.node->Process(outputs, lists);
      // The node's channels take the silent bits it left; the others keep theirs.
      const std::uint64_t low = channels == 0 ? 0 : (~std::uint64_t{0} >> (64 - channels));
      // For 2 of 4 channels low is binary 0011; a view mask of 1111 and a node mask of 0001 give
      // 1101. Zero channels are handled apart because shifting a 64-bit value by 64 is undefined.
      view.SetSilentMask((view.GetSilentMask() & ~low) | (outputs.GetSilentMask() & low));
    }
  }
  // Cleared only after the last step, because later nodes read the output lists of earlier ones.
  for (const Step& step : steps_) step.lists->Clear();
}

std::shared_ptr<Node> Graph::GetNode(std::int32_t id) const {
  const auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : found->second;
}

const std::vector<Graph::Connection>& Graph::GetOutgoingConnections(std::int32_t nodeId) const {
  const auto found = outgoing_.find(nodeId);
  return found == outgoing_.end() ? kNoConnections : found->second;
}

const std::vector<Graph::Connection>& Graph::GetIncomingConnections(std::int32_t nodeId) const {
  const auto found = incoming_.find(nodeId);
  return found == incoming_.end() ? kNoConnections : found->second;
}

}  // namespace corvane::audio
