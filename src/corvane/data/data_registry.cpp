/*
 * Maps ids to the objects of a data tree, hands the ids out and runs commands on the objects
 * behind them. EnterUnderNextId and Register both feed one highest id, which the range checks
 * compare against. ExecuteCommand finds the target and sets the current request id while the
 * target works, and SendChange stamps that id on the change messages sent meanwhile. The table
 * holds bare pointers and owns no object, so an object must be unregistered before it is
 * destroyed.
 */
#include "corvane/data/data_registry.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "corvane/data/action_list.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/log/log.h"
#include "corvane/thread/message_queue.h"

namespace corvane::data {
namespace {

constexpr std::size_t kUndoLimit = 100;

// Only fills in the response, so ExecuteCommand carries on and still sends a request its reply.
// The type is the same for each refusal; the text tells them apart.
void Refuse(CommandResponse& response, const char* text) {
  CORVANE_LOG(ERROR, log::Data) << text;
  response.type = CommandResponse::ENDPOINT_NOT_FOUND;
  response.error = text;
}

}  // namespace

DataRegistry::DataRegistry(std::string name) : name_(std::move(name)) {}

DataRegistry::~DataRegistry() {
  if (!objects_.empty()) {
    const std::string debug_dump = DebugDump();
    CORVANE_LOG(ERROR, log::Data)
        << "You've still got data registered!  Check debug_dump variable for the list.";
    CORVANE_LOG(INFO, log::Data) << debug_dump;
    // The objects outlive their registry: they must not reach back into it when they go.
    for (auto& entry : objects_) entry.second->ForgetRegistry();
    objects_.clear();
  }
  // The history was built with a reference to this registry, so it goes while the other members
  // still exist.
  actions_.reset();
}

bool DataRegistry::IsBeyondHighest(std::int32_t id) const {
  // As unsigned, a negative id such as -1 becomes 4294967295, so one comparison catches negative
  // ids as well as those above the highest.
  return highestId_ < 0 || static_cast<std::uint32_t>(id) > static_cast<std::uint32_t>(highestId_);
}

bool DataRegistry::CanGrant(std::int32_t wanted_id) const {
  // The cap matters only for an id that would raise the highest one. With a highest id of 5, both
  // 3 and 6 pass and 1073741824 is refused. Whether another object holds 3 is left to Register.
  return wanted_id >= 0 && (!IsBeyondHighest(wanted_id) || wanted_id <= kMaxWantedId);
}

std::int32_t DataRegistry::EnterUnderNextId(Data& object) {
  // Only after more than a billion objects; counting past the largest id would overflow.
  if (highestId_ == std::numeric_limits<std::int32_t>::max()) {
    CORVANE_LOG(ERROR, log::Data) << "No free data ID is left for " << object.GetName() << "!";
    return Data::INVALID_ID;
  }
  // Counting starts from -1, so the first object gets id 0, where endpoint commands look for the
  // root group.
  highestId_ += 1;
  objects_[highestId_] = &object;
  return highestId_;
}

bool DataRegistry::Register(Data& object, std::int32_t wanted_id) {
  if (IsBeyondHighest(wanted_id)) {
    // Going from 5 to 20 leaves 6 to 19 as gaps. EnterUnderNextId continues at 21, so only a later
    // Register can fill them.
    highestId_ = wanted_id;
    objects_[wanted_id] = &object;
    return true;
  }
  const auto found = objects_.find(wanted_id);
  // A free id within the range is granted, and an object that already holds the id may register
  // again.
  if (found != objects_.end() && found->second != &object) {
    CORVANE_LOG(ERROR, log::Data) << "Desired ID (" << wanted_id << ") for " << object.GetName()
                                  << " has already been taken by " << found->second->GetName()
                                  << "!";
    return false;
  }
  objects_[wanted_id] = &object;
  return true;
}

void DataRegistry::Unregister(std::int32_t id) {
  if (IsBeyondHighest(id)) {
    CORVANE_LOG(ERROR, log::Data) << "Registry index doesn't exist!";
    return;
  }
  // The highest id stays as it is, so EnterUnderNextId does not give a removed object's id to a
  // newcomer that old commands would then reach.
  if (objects_.erase(id) == 0) CORVANE_LOG(ERROR, log::Data) << "No data located at this ID!";
}

Data* DataRegistry::GetData(std::int32_t id) const {
  if (IsBeyondHighest(id)) {
    CORVANE_LOG(ERROR, log::Data)
        << "The identifier of a data object will always exist in the data registry.";
    return nullptr;
  }
  // An id within the range may still be a gap or removed; that yields null without a log line.
  return FindData(id);
}

Data* DataRegistry::FindData(std::int32_t id) const {
  const auto found = objects_.find(id);
  return found == objects_.end() ? nullptr : found->second;
}

void DataRegistry::SendChange(DataCommand& command) {
  if (!CanSendChanges()) {
    CORVANE_LOG(ERROR, log::Data)
        << "You shouldn't be sending change messages to a registry that doesn't want them!";
    return;
  }
  // Changes made while a request is being handled carry its id, so they can be matched to it. This
  // writes into the caller's command.
  if (inRequest_) command.SetParameter(kResponseToRequestID, Variant(requestId_));
  outgoing_->Push(command.ToJson());
}

bool DataRegistry::ProcessCommand(const DataCommand& command, const CallerID& caller) {
  return ExecuteCommand(command, caller).type == CommandResponse::SUCCESS;
}

CommandResponse DataRegistry::ExecuteCommand(const DataCommand& command, const CallerID& caller) {
  CommandResponse response;
  if (!command.IsValid()) {
    CORVANE_LOG(ERROR, log::Data) << "Invalid message";
    response.type = CommandResponse::INVALID_COMMAND;
    response.error = "Invalid message";
    return response;
  }
  // Returns before the request handling, so no reply is pushed even if the command carries a
  // request id.
  if (command.GetName() == "EndResponse") return response;

  Data* target = nullptr;
  switch (command.GetAddressType()) {
    case DataCommand::ID: {
      const std::int32_t id = command.GetId();
      if (id < 0) {
        Refuse(response, "Invalid data ID");
      } else {
        target = GetData(id);
      }
      break;
    }
    case DataCommand::ENDPOINT: {
      // The cast gives null both when id 0 is empty and when its object is not a group.
      auto* core = dynamic_cast<DataGroup*>(FindData(0));
      if (core == nullptr) {
        Refuse(response, "Core data group not found in registry");
      } else {
        target = core->FindByEndpoint(command.GetEndpoint());
      }
      break;
    }
    default:
      Refuse(response, "Command does not have a valid endpoint to execute on");
      break;
  }

  // A command run from inside another request's handler answers its own request; the outer
  // request's numbering comes back afterwards.
  const std::int32_t outer_request_id = requestId_;
  const bool outer_in_request = inRequest_;
  std::int32_t request_id = 0;
  const bool is_request = command.GetIntParameter("RequestID", request_id);
  // A nested command without a request id leaves the outer numbering in place, so its changes
  // count towards the outer request.
  if (is_request) {
    requestId_ = request_id;
    inRequest_ = true;
  }

  if (target != nullptr) {
    response = target->ProcessCommand(command, caller);
  } else if (response.type == CommandResponse::SUCCESS) {
    Refuse(response,
           "Trying to process a command on a Data object that doesn't exist or has been removed "
           "from the registry");
  }

  if (is_request) {
    // Pushed after the target has run, so the changes it sent are queued ahead of the reply.
    if (outgoing_ != nullptr) outgoing_->Push(MakeRequestReply(request_id, response));
    requestId_ = outer_request_id;
    inRequest_ = outer_in_request;
  }
  return response;
}

void DataRegistry::EnableUndo() {
  if (!actions_) actions_ = std::make_unique<ActionList>(*this, kUndoLimit);
}

std::string DataRegistry::DebugDump() const {
  // The hash map has no useful order, so the entries are copied and sorted by id.
  std::vector<std::pair<std::int32_t, const Data*>> sorted(objects_.begin(), objects_.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "Registry: \n";
  for (const auto& [id, object] : sorted) {
    text += "(" + std::to_string(id) + ")\t";
    if (dynamic_cast<const DataGroup*>(object) != nullptr) {
      text += "DataGroup\t" + object->GetName();
    } else if (dynamic_cast<const DataValueBase*>(object) != nullptr) {
      text += "DataValue\t" + object->GetName();
    } else {
      text += "Unknown";
    }
    text += "\n";
  }
  return text + "\n\n";
}

}  // namespace corvane::data
