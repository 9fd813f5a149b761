/*
 * Holds a node's parameter list and routes parameter changes to the derived node. Being bypassed
 * only selects which setter receives a value; Graph::Process runs the node either way.
 */
#include "corvane/audio/graph/node.h"

#include <utility>

#include "corvane/log/realtime_log.h"

namespace corvane::audio {

Node::Node(std::int32_t id, std::string name, Ports ports)
    : id_(id), name_(std::move(name)), ports_(ports) {
  // Registered before a derived constructor can add its own, so Bypass is at index 0 of the list.
  AddParameter(kBypassParameter, "Bypass");
}

// Takes a position in the list, not a parameter id.
bool Node::GetParameterFlag(std::size_t index) const {
  return index < parameters_.size() && parameters_[index].flag;
}

void Node::SetParameterFlag(std::size_t index, bool flag) {
  if (index < parameters_.size()) parameters_[index].flag = flag;
}

void Node::SetParameter(std::int32_t id, double value) {
  if (id == kBypassParameter) {
    bypassed_ = value != 0.0;
  } else if (bypassed_) {
    SetParameterWhileBypassed(id, value);
  } else {
    SetParameterValue(id, value);
  }
  // Told after the setter has returned, with the value as passed in, even if nothing changed.
  if (listener_) listener_->OnParameterChanged(id_, id, value);
}

void Node::ReportUnknownParameter(std::int32_t id) const {
  CORVANE_RT_LOG(ERROR, log::Audio)
      << "Parameter id `" << id << "` was not recognized by the node \"" << name_ << "\" (" << id_
      << ")";
}

void Node::AddParameter(std::int32_t id, std::string name) {
  parameters_.push_back({id, std::move(name), false});
}

}  // namespace corvane::audio
