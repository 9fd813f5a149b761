#pragma once
// The undo and redo history of one data tree: named actions of (undo, redo) command pairs,
// replayed through the registry with recording paused. Holds at most a fixed number of actions,
// and drops the oldest ones once the actions together hold more than a memory limit.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/data/data_command.h"

namespace corvane::data {

class DataRegistry;

class ActionList : private corvane::noncopyable {
 public:
  // Told whenever the history changes (an action entered it, was closed, undone or redone).
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void HistoryChanged(ActionList& list) = 0;
  };

  // Past this many bytes of recorded commands the oldest actions are dropped; the newest action
  // stays, however large.
  static constexpr std::size_t kDefaultMemoryLimit = 64 * 1024 * 1024;

  ActionList(DataRegistry& registry, std::size_t limit,
             std::size_t memory_limit = kDefaultMemoryLimit);
  virtual ~ActionList();

  // Opens an action that gathers every change until EndAction; -1 while recording is paused.
  std::int32_t BeginAction(std::string name);
  // Whether any action is open; changes of every object join it.
  bool HasOpenActionFor(std::int32_t data_id) const;
  // Files one change into the newest open action; takes both commands and drops what it does
  // not keep. With coalesce, a "SetData" of an object already set in the action replaces that
  // pair's redo command.
  void Record(std::unique_ptr<DataCommand> undo, std::unique_ptr<DataCommand> redo,
              bool coalesce = true);
  // Closes an action; an action in which nothing changed never reaches the history.
  void EndAction(std::int32_t action_id);

  void Undo();
  void Redo();
  // While holds are taken (the count is above zero), Undo and Redo do nothing.
  void AddHold() { ++holdCount_; }
  void RemoveHold() {
    if (holdCount_ > 0) --holdCount_;
  }
  std::int32_t GetHoldCount() const { return holdCount_; }
  // Runs work with recording paused, marked as a replay.
  template <class Work>
  void Replay(Work&& work) {
    replaying_ = true;
    const bool paused_here = PauseRecording();
    work();
    if (paused_here) ResumeRecording();
    replaying_ = false;
  }
  bool IsReplaying() const { return replaying_; }

  // True only when this call paused recording; the caller then resumes it on leaving.
  bool PauseRecording();
  void ResumeRecording() { recordingPaused_ = false; }
  bool IsRecordingPaused() const { return recordingPaused_; }

  // Forgets every action, as when the document it records is replaced; open actions stay open
  // and start empty.
  void Clear();

  std::size_t GetActionCount() const { return history_.size(); }
  // Bytes held by the recorded commands of the history.
  std::size_t GetMemorySize() const { return memorySize_; }
  // The number of actions that can be undone.
  std::size_t GetPosition() const;
  bool CanUndo() const { return GetPosition() > 0; }
  bool CanRedo() const { return GetPosition() < GetActionCount(); }
  // Names of the actions in the history, oldest first.
  std::vector<std::string> GetActionNames() const;

  void AddListener(Listener* listener) { listeners_.insert(listener); }
  void RemoveListener(Listener* listener) { listeners_.erase(listener); }
  void NotifyChanged();

 private:
  struct Pair {
    std::unique_ptr<DataCommand> undo;
    std::unique_ptr<DataCommand> redo;
  };
  struct Action {
    std::string name;
    std::vector<Pair> pairs;
    std::size_t memorySize = 0;  // of the pairs' commands
  };
  using Actions = std::list<Action>;

  void AddPair(Action& action, Pair pair, bool coalesce);
  void EnterHistory(Actions::iterator action);
  // Drops the oldest action; only done while no action before the position waits for a redo.
  void DropOldest();
  // Drops the oldest actions while the history holds more than the memory limit, keeping newest.
  void KeepWithinMemoryLimit(Actions::iterator newest);
  void ForgetOpenEntriesFor(Actions::iterator action);
  void Run(const DataCommand& command);

  DataRegistry& registry_;
  Actions history_;
  Actions openActions_;
  // Every begun action that has not ended, pointing into openActions_ until its first change
  // and into history_ after it.
  std::map<std::int32_t, Actions::iterator> openTable_;
  std::int32_t nextActionId_ = 0;
  std::size_t limit_;
  std::size_t memoryLimit_;
  std::size_t memorySize_ = 0;
  Actions::iterator position_;
  bool recordingPaused_ = false;
  bool replaying_ = false;
  std::int32_t holdCount_ = 0;
  std::set<Listener*> listeners_;
};

// Pauses recording for a scope; a scope nested in another leaves resuming to the outer one.
// Does nothing for a registry without history.
class ScopedRecordingPause : private corvane::noncopyable {
 public:
  explicit ScopedRecordingPause(ActionList* list)
      : list_(list), paused_(list != nullptr && list->PauseRecording()) {}
  ~ScopedRecordingPause() {
    if (paused_) list_->ResumeRecording();
  }

 private:
  ActionList* list_;
  bool paused_;
};

}  // namespace corvane::data
