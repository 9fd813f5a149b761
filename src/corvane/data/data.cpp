/*
 * Keeps a tree node's link to its registry and runs the commands in its table. Entering a registry
 * settles the node's id, and leaving it or being destroyed takes the node out of the registry's
 * table again. A command is looked up by name, wrapped in an undo action where none is open, timed
 * and answered. The command table fills itself with the standard commands on first use, so each
 * access goes through Commands().
 */
#include "corvane/data/data.h"

#include <chrono>
#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/json_parsing.h"
#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// The framework's own commands run on every value change and group edit; logging them would
// drown everything else.
bool IsQuietCommand(const std::string& name) {
  static const char* const kQuiet[] = {
      "RequestAllData",   "DidRequestAllData",   "InsertChildGroup", "DidInsertChildGroup",
      "RemoveChildGroup", "DidRemoveChildGroup", "SetData",          "DidSetData"};
  for (const char* quiet : kQuiet) {
    if (name == quiet) return true;
  }
  return false;
}

}  // namespace

Data::Data(std::string name) : name_(std::move(name)) {}

Data::~Data() { LeaveRegistry(); }

// Climbs the parents until one is relative_to, then joins the names on the way back: if the parent
// answers "mixer", a node named "gain" gives "mixer.gain". A missing answer from above is passed
// down unchanged.
std::optional<std::string> Data::GetEndpoint(const DataGroup* relative_to) const {
  if (parent_ != nullptr && parent_ == relative_to) return name_;
  if (parent_ == nullptr) return std::nullopt;
  std::optional<std::string> parent_endpoint = parent_->GetEndpoint(relative_to);
  if (!parent_endpoint) return std::nullopt;
  return *parent_endpoint + "." + name_;
}

void Data::LeaveRegistry() {
  if (registry_ != nullptr && entered_ && id_ >= 0) registry_->Unregister(id_);
  entered_ = false;
}

void Data::SetRegistry(DataRegistry* registry) {
  if (registry == registry_) return;
  if (registry_ != nullptr) {
    LeaveRegistry();
    // An id belongs to the registry that held it, so a move starts afresh. An id wanted through
    // SetId counts only for the first entry: after SetId(7) the first registry is asked for 7, a
    // second one for its next free id.
    id_ = INVALID_ID;
  }
  registry_ = registry;
  if (registry_ == nullptr) return;
  if (id_ != INVALID_ID && !registry_->CanGrant(id_)) {
    // A text that names an id near the largest would leave no ids for the objects made later.
    CORVANE_LOG(WARNING, log::Data) << "The wanted ID (" << id_ << ") for " << name_
                                    << " is too large; it takes the next free ID instead.";
    id_ = INVALID_ID;
  }
  if (id_ == INVALID_ID) {
    id_ = registry_->EnterUnderNextId(*this);
    entered_ = id_ != INVALID_ID;
  } else {
    // After a refusal id_ keeps the wanted number, so IsRegistered, not the id, tells whether the
    // node is in the table.
    entered_ = registry_->Register(*this, id_);
  }
}

void Data::SetId(std::int32_t id) {
  // INVALID_ID itself passes and withdraws an id wanted earlier.
  if (id < INVALID_ID) {
    CORVANE_LOG(ERROR, log::Data) << "Invalid ID! ID must be positive value or Data::INVALID_ID";
    return;
  }
  if (registry_ != nullptr) {
    CORVANE_LOG(ERROR, log::Data)
        << "This DataObject is registered to a DataRegistry, setting a new ID is going to mess up "
           "that connection so I'm not going to let you do this.";
    return;
  }
  id_ = id;
}

const std::map<std::string, Data::CommandProcessor>& Data::Commands() const {
  if (!standardCommandsAdded_) {
    // Entering them goes through AddCommand, which must not come back here.
    auto& self = const_cast<Data&>(*this);
    // Set before the commands are entered: AddCommand calls Commands() again, and without the flag
    // the two would call each other without end.
    self.standardCommandsAdded_ = true;
    self.AddStandardCommands();
  }
  return commands_;
}

void Data::AddCommand(const std::string& name, CommandProcessor processor) {
  // Puts the standard commands in first. Since emplace ignores a name already present, a standard
  // command can only be overridden through ReplaceCommand.
  Commands();
  commands_.emplace(name, std::move(processor));
}

void Data::ReplaceCommand(const std::string& name, CommandProcessor processor) {
  Commands();
  commands_.erase(name);
  commands_.emplace(name, std::move(processor));
}

CommandResponse Data::ProcessCommand(const DataCommand& command, const CallerID& caller) {
  CommandResponse response;
  const std::string& name = command.GetName();
  const bool logged = !IsQuietCommand(name);
  if (logged) {
    std::string text = "Process command: " + name;
    if (command.GetLogParameters()) text += " " + WriteJson(command.GetParameters());
    CORVANE_LOG(INFO, log::Data) << text;
  }

  const auto& commands = Commands();
  const auto found = commands.find(name);
  if (found == commands.end()) {
    response.type = CommandResponse::COMMAND_NOT_FOUND;
    response.error = "Cannot find command!";
    // Returns before an action is opened, so an unknown name leaves the undo history alone, and
    // executionTime stays -1 because no handler ran.
    return response;
  }
  const CommandProcessor& processor = found->second;

  // A value's "SetData" opens its own action when the value really changes.
  std::int32_t action = -1;
  ActionList* actions = registry_ != nullptr ? registry_->GetActionList() : nullptr;
  // With an action already open, action stays -1 and the changes join that one, so a command run
  // from inside another's handler is undone together with it.
  if (name != "SetData" && actions != nullptr && !actions->HasOpenActionFor(id_)) {
    action = actions->BeginAction(processor.undoActionName ? *processor.undoActionName : name);
  }

  const auto start = std::chrono::steady_clock::now();
  // Replaces the whole response, so the time is filled in afterwards and overwrites whatever the
  // handler put there.
  response = processor.handler(command, caller);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Integer division drops the fraction: 1,999,999 ns count as 1 ms, and anything below a
  // millisecond as 0.
  response.executionTime =
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;

  if (logged) {
    CORVANE_LOG(INFO, log::Data) << "Finished command: " << name << " (" << response.executionTime
                                 << " ms)";
  }
  // Closes only an action opened by this call; one that was already open is left to whoever began
  // it.
  if (action >= 0) actions->EndAction(action);
  return response;
}

}  // namespace corvane::data
