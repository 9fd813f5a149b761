#pragma once
// The id table of one data tree and its command entry point: finds the object a command
// addresses (by id or by endpoint from the root "core"), runs it, answers requests, carries the
// tree's change messages to remote clients and owns the tree's undo history.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "corvane/core/noncopyable.h"
#include "corvane/data/command_response.h"

namespace corvane::thread {
class MessageQueue;
}

namespace corvane::data {

class ActionList;
class Data;
class DataCommand;
struct CallerID;

class DataRegistry : private corvane::noncopyable {
 public:
  // The largest id that a stored or received text may bring: far above any real tree, and far
  // enough below the largest id that the ids after it never run out.
  static constexpr std::int32_t kMaxWantedId = (1 << 30) - 1;

  explicit DataRegistry(std::string name);
  virtual ~DataRegistry();

  const std::string& GetName() const { return name_; }
  // The highest id ever entered; -1 while nothing was entered. It never goes down.
  std::int32_t GetHighestId() const { return highestId_; }

  // Enters an object without id under the next id (highest + 1) and returns that id.
  std::int32_t EnterUnderNextId(Data& object);
  // Whether an object may ask for the id: within reach already, or a new highest id no larger
  // than kMaxWantedId.
  bool CanGrant(std::int32_t wanted_id) const;
  // Enters an object under the id it wants; false (logged) when another object holds it.
  bool Register(Data& object, std::int32_t wanted_id);
  void Unregister(std::int32_t id);
  // The object under the id; none (logged) for an id that was never handed out.
  Data* GetData(std::int32_t id) const;
  // The object under the id, or none, without a word.
  Data* FindData(std::int32_t id) const;
  std::size_t GetDataCount() const { return objects_.size(); }

  // Sends one change message to the remote clients; callers check CanSendChanges first.
  void SendChange(DataCommand& command);
  // Runs a command on the object it addresses; true when it succeeded.
  bool ProcessCommand(const DataCommand& command, const CallerID& caller);
  // The same, with the whole answer: a command that is no valid command is answered
  // INVALID_COMMAND "Invalid message".
  CommandResponse ExecuteCommand(const DataCommand& command, const CallerID& caller);

  // The queue that change messages and request replies go to (the data server's); none at first.
  void SetOutgoingQueue(thread::MessageQueue* queue) { outgoing_ = queue; }
  thread::MessageQueue* GetOutgoingQueue() const { return outgoing_; }
  // Switched on while at least one remote client is connected.
  void SetWantsChanges(bool wants) { wantsChanges_ = wants; }
  bool WantsChanges() const { return wantsChanges_; }
  // Whether change messages are wanted and have somewhere to go.
  bool CanSendChanges() const { return wantsChanges_ && outgoing_ != nullptr; }

  // Creates the undo history (limit 100 actions) when there is none.
  void EnableUndo();
  ActionList* GetActionList() const { return actions_.get(); }

  // A listing of the registered objects in increasing id order, for inspection.
  std::string DebugDump() const;

 private:
  bool IsBeyondHighest(std::int32_t id) const;

  std::string name_;
  std::int32_t highestId_ = -1;
  std::unordered_map<std::int32_t, Data*> objects_;
  thread::MessageQueue* outgoing_ = nullptr;
  bool wantsChanges_ = false;
  std::int32_t requestId_ = 0;
  bool inRequest_ = false;
  std::unique_ptr<ActionList> actions_;
};

}  // namespace corvane::data
