/*
 * Keeps a bounded undo history of command pairs and replays them through the registry. BeginAction
 * puts an empty action into openActions_, its first Record moves it into history_, and EndAction
 * closes its id; openTable_ maps open ids to iterators into either list. Actions before position_
 * can be undone, those from it on redone. Between calls memorySize_ is the sum over history_, so
 * code that removes an action must also subtract its size and drop the open entries that point to
 * it.
 */
#include "corvane/data/action_list.h"

#include <iterator>
#include <utility>

#include "corvane/data/callback_handle_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data.h"
#include "corvane/data/data_registry.h"

namespace corvane::data {
namespace {

bool IsNamed(const DataCommand& command, const char* name) { return command.GetName() == name; }

bool IsAddressedTo(const DataCommand& command, std::int32_t id) {
  return command.GetAddressType() == DataCommand::ID && command.GetId() == id;
}

}  // namespace

ActionList::ActionList(DataRegistry& registry, std::size_t limit, std::size_t memory_limit)
    : registry_(registry), limit_(limit), memoryLimit_(memory_limit), position_(history_.end()) {}

ActionList::~ActionList() = default;

std::int32_t ActionList::BeginAction(std::string name) {
  if (recordingPaused_) return -1;
  openActions_.push_back(Action{std::move(name), {}});
  const std::int32_t id = nextActionId_++;
  openTable_[id] = std::prev(openActions_.end());
  return id;
}

bool ActionList::HasOpenActionFor(std::int32_t /*data_id*/) const { return !openTable_.empty(); }

void ActionList::Record(std::unique_ptr<DataCommand> undo, std::unique_ptr<DataCommand> redo,
                        bool coalesce) {
  if (recordingPaused_ || !undo || !redo || openTable_.empty()) return;
  // Ids grow with each BeginAction, so the last entry is the action opened most recently, and with
  // nested actions the innermost gets the change.
  const Actions::iterator target = openTable_.rbegin()->second;
  const bool had_pairs = !target->pairs.empty();
  AddPair(*target, Pair{std::move(undo), std::move(redo)}, coalesce);

  if (target->name.empty()) {
    const DataCommand& first_redo = *target->pairs.front().redo;
    if (first_redo.GetAddressType() == DataCommand::ID) {
      if (const Data* object = registry_.FindData(first_redo.GetId())) {
        target->name = "Change " + object->GetName();
      }
    }
  }
  // Only the first pair brings an action into the history, so one that records nothing discards no
  // redo steps.
  if (!had_pairs) EnterHistory(target);
  KeepWithinMemoryLimit(target);
}

void ActionList::AddPair(Action& action, Pair pair, bool coalesce) {
  // Repeated settings of one object shrink to a single pair with the first undo and the last redo:
  // 1 to 2 and then 2 to 3 undoes to 1 and redoes to 3.
  if (coalesce && IsNamed(*pair.redo, "SetData") &&
      pair.redo->GetAddressType() == DataCommand::ID) {
    const std::int32_t id = pair.redo->GetId();
    for (auto earlier = action.pairs.rbegin(); earlier != action.pairs.rend(); ++earlier) {
      // A removal in between may have destroyed the object that the earlier setting addressed.
      if (IsNamed(*earlier->redo, "RemoveChildGroup")) break;
      if (IsNamed(*earlier->redo, "SetData") && IsAddressedTo(*earlier->redo, id)) {
        // Both sizes are read before the move below empties pair.redo.
        const std::size_t replaced = earlier->redo->GetMemorySize();
        const std::size_t added = pair.redo->GetMemorySize();
        action.memorySize = action.memorySize - replaced + added;
        memorySize_ = memorySize_ - replaced + added;
        earlier->redo = std::move(pair.redo);
        return;
      }
    }
  }
  const std::size_t added = pair.undo->GetMemorySize() + pair.redo->GetMemorySize();
  action.memorySize += added;
  memorySize_ += added;
  action.pairs.push_back(std::move(pair));
}

void ActionList::DropOldest() {
  ForgetOpenEntriesFor(history_.begin());
  memorySize_ -= history_.front().memorySize;
  history_.pop_front();
}

void ActionList::KeepWithinMemoryLimit(Actions::iterator newest) {
  // The newest action stays even when it alone exceeds the limit, and the action at position_
  // stays because removing it would leave position_ dangling.
  while (memorySize_ > memoryLimit_ && history_.begin() != newest &&
         position_ != history_.begin()) {
    DropOldest();
  }
}

void ActionList::ForgetOpenEntriesFor(Actions::iterator action) {
  for (auto entry = openTable_.begin(); entry != openTable_.end();) {
    entry = entry->second == action ? openTable_.erase(entry) : std::next(entry);
  }
}

void ActionList::EnterHistory(Actions::iterator action) {
  // A new change makes the undone actions unreachable, so they go before it is appended.
  while (position_ != history_.end()) {
    ForgetOpenEntriesFor(position_);
    memorySize_ -= position_->memorySize;
    position_ = history_.erase(position_);
  }
  while (!history_.empty() && history_.size() >= limit_) DropOldest();
  // Splicing keeps the open table's iterator valid; it now points into the history.
  history_.splice(history_.end(), openActions_, action);
  position_ = history_.end();
  NotifyChanged();
}

void ActionList::EndAction(std::int32_t action_id) {
  const auto entry = openTable_.find(action_id);
  if (entry == openTable_.end()) return;
  const Actions::iterator action = entry->second;
  openTable_.erase(entry);
  if (action->pairs.empty()) {
    // Without pairs it never left openActions_, so it is erased there.
    openActions_.erase(action);
  } else {
    NotifyChanged();
  }
}

void ActionList::Undo() {
  if (holdCount_ != 0 || position_ == history_.begin()) return;
  // Changes that arrive later under a still-open action must not join the action being undone.
  for (auto& entry : openTable_) {
    // An action that already has pairs is replaced by a fresh empty one of the same name under the
    // same id.
    if (!entry.second->pairs.empty()) {
      openActions_.push_back(Action{entry.second->name, {}});
      entry.second = std::prev(openActions_.end());
    }
  }
  --position_;
  const Action& action = *position_;
  Replay([&] {
    // Newest first, so each undo meets the state its change left behind.
    for (auto pair = action.pairs.rbegin(); pair != action.pairs.rend(); ++pair) Run(*pair->undo);
  });
  NotifyChanged();
}

void ActionList::Redo() {
  if (holdCount_ != 0 || position_ == history_.end()) return;
  const Action& action = *position_;
  Replay([&] {
    for (const Pair& pair : action.pairs) Run(*pair.redo);
  });
  ++position_;
  NotifyChanged();
}

void ActionList::Run(const DataCommand& command) {
  // A fresh identity matches no registration: every observer, the original sender's included,
  // sees the replayed change.
  const CallerID replayer;
  registry_.ProcessCommand(command, replayer);
}

void ActionList::Clear() {
  // Entries pointing into history_ would dangle after the clear, so they move to fresh empty
  // actions; these hold no pairs, which makes a total of 0 correct.
  for (auto& entry : openTable_) {
    if (!entry.second->pairs.empty()) {
      openActions_.push_back(Action{entry.second->name, {}});
      entry.second = std::prev(openActions_.end());
    }
  }
  history_.clear();
  position_ = history_.end();
  memorySize_ = 0;
  NotifyChanged();
}

bool ActionList::PauseRecording() {
  // False tells the caller that recording was already paused, true that this call paused it.
  if (recordingPaused_) return false;
  recordingPaused_ = true;
  return true;
}

std::size_t ActionList::GetPosition() const {
  // Walks the list, so the cost grows with the number of undoable actions, which is also the
  // result.
  return static_cast<std::size_t>(
      std::distance(history_.begin(), Actions::const_iterator(position_)));
}

std::vector<std::string> ActionList::GetActionNames() const {
  std::vector<std::string> names;
  for (const Action& action : history_) names.push_back(action.name);
  return names;
}

void ActionList::NotifyChanged() {
  // A listener may remove itself while being told.
  const std::set<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    // The live set is asked again, so a listener removed by an earlier one in this round is not
    // called.
    if (listeners_.count(listener) != 0) listener->HistoryChanged(*this);
  }
}

}  // namespace corvane::data
