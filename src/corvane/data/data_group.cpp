/*
 * Keeps a tree of groups that own their values and children, and ties changes of children to
 * callbacks, change messages and undo records. Commands, ReplaceContents and CloneGroup put
 * children in through InsertChildGroup, and removals run through RemoveChildGroup. Both hold the
 * child in busy_ while they run, so a callback cannot insert or remove that child in the same
 * group again. Registry, serialiser and factory are handed down the tree; without a registry, no
 * messages or undo records are made. Endpoints address the tree by dotted segments, with an
 * ordinal where same-named siblings are allowed.
 */
#include "corvane/data/data_group.h"

#include <cctype>
#include <climits>
#include <map>

#include "corvane/core/noncopyable.h"
#include "corvane/data/action_list.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/serialization/data_group_serialization.h"
#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// The signed decimal number at the start of the text (leading blanks and a sign allowed, the
// rest ignored); -1 for text that is no number or a number beyond 32 bits.
std::int64_t ReadIndex(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Without this test an empty text or a bare sign would come out as 0 and so select the first
  // child.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  std::int64_t number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    number = number * 10 + (text[i] - '0');
    // The limit is INT_MAX + 1 to let the magnitude of INT_MIN through: -2147483648 is accepted,
    // while 2147483648 passes here and is turned down by the range test below. Leaving the loop
    // early also keeps a long run of digits from overflowing the 64-bit number.
    if (number > static_cast<std::int64_t>(INT_MAX) + 1) return -1;
  }
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return -1;
  return number;
}

// Empty segments are kept, so that FindByEndpoint can reject them: "a.b" gives "a" and "b", "a."
// gives "a" and an empty one, and an empty text gives one empty segment.
std::vector<std::string> SplitEndpoint(const std::string& endpoint) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t point = endpoint.find('.', start);
    segments.push_back(
        endpoint.substr(start, point == std::string::npos ? std::string::npos : point - start));
    if (point == std::string::npos) return segments;
    start = point + 1;
  }
}

// Removes the child from the set when the scope ends, whichever way it ends.
class BusyScope : private corvane::noncopyable {
 public:
  BusyScope(std::unordered_set<const DataGroup*>& busy, const DataGroup* child)
      : busy_(busy), child_(child) {}
  ~BusyScope() { busy_.erase(child_); }

 private:
  std::unordered_set<const DataGroup*>& busy_;
  const DataGroup* child_;
};

}  // namespace

// Both lists are markers, recognised by comparing the whole list with them. Their single entry is
// not a policy for a child of that name, so code that reads policies has to test for the markers
// or, as in IsIndexedChildName, be unaffected by the ONE_TO_ONE entry.
const DataGroup::ChildPolicies DataGroup::ALLOW_ANY_CHILDREN{{"ALLOW_ANY_CHILDREN", ONE_TO_ONE}};
const DataGroup::ChildPolicies DataGroup::ALLOW_NO_CHILDREN{{"ALLOW_NO_CHILDREN", ONE_TO_ONE}};

DataGroup::DataGroup(std::string name, const char* description, ChildPolicies child_policies)
    : Data(std::move(name)), description_(description), childPolicies_(std::move(child_policies)) {}

// The plain and the "Did" forms of insert and remove share a handler. The plain ones are what undo
// and redo records replay, the "Did" ones are what InsertChildGroup and RemoveChildGroup send as
// change messages, so a group can apply a change announced by its counterpart.
void DataGroup::AddStandardCommands() {
  AddMemberCommand("RequestAllData", "Asking for a serialized version of this data group",
                   &DataGroup::OnRequestAllData);
  AddMemberCommand("DidRequestAllData",
                   "We requested data and this is the response, overwrite our data with this data",
                   &DataGroup::OnDidRequestAllData);
  AddMemberCommand("InsertChildGroup", "Add a child group given the index",
                   &DataGroup::OnInsertChildGroup);
  AddMemberCommand("DidInsertChildGroup", "Add a child group given the index",
                   &DataGroup::OnInsertChildGroup);
  AddMemberCommand("RemoveChildGroup", "Remove a child group given the index",
                   &DataGroup::OnRemoveChildGroup);
  AddMemberCommand("DidRemoveChildGroup", "Remove a child group given the index",
                   &DataGroup::OnRemoveChildGroup);
}

DataGroup::~DataGroup() {
  // Emptied in the body, while the callback lists, children and values are all still alive.
  busy_.clear();
  controllers_.clear();
  // The callback lists go next (members, in reverse order), then the children without
  // callbacks, then the values.
}

// ---- Registry, serialiser, factory ----

void DataGroup::SetRegistry(DataRegistry* registry) {
  // A null registry is stored for this group alone and not passed down; values and children keep
  // the one they have. SetSerialization and SetFactory treat null in the same way.
  Data::SetRegistry(registry);
  if (registry == nullptr) return;
  for (const auto& value : values_) value->SetRegistry(registry);
  for (const auto& child : children_) child->SetRegistry(registry);
}

void DataGroup::SetSerialization(DataGroupSerialization* serialization) {
  serialization_ = serialization;
  if (serialization == nullptr) return;
  for (const auto& child : children_) child->SetSerialization(serialization);
}

void DataGroup::SetFactory(DataGroupFactory* factory) {
  factory_ = factory;
  if (factory == nullptr) return;
  for (const auto& child : children_) child->SetFactory(factory);
}

// A true result also guarantees that the registry, its action list and serialization_ are not
// null. InsertChildGroup and RemoveChildGroup dereference them on the strength of it, so this must
// not be loosened without changing both.
bool DataGroup::CanRecordUndo() const {
  const DataRegistry* registry = GetRegistry();
  const ActionList* actions = registry != nullptr ? registry->GetActionList() : nullptr;
  return actions != nullptr && !actions->IsRecordingPaused() && serialization_ != nullptr;
}

// ---- Values ----

std::size_t DataGroup::AddDataValue(std::unique_ptr<DataValueBase> value) {
  // The value must not be null. In a group without a registry it gets one later, when SetRegistry
  // passes it down.
  if (GetRegistry() != nullptr) value->SetRegistry(GetRegistry());
  value->SetParent(this);
  values_.push_back(std::move(value));
  // Values are appended, so indexes returned earlier keep pointing at the same values.
  return values_.size() - 1;
}

// With duplicate names the first one added wins.
DataValueBase* DataGroup::FindDataValue(const std::string& name) const {
  for (const auto& value : values_) {
    if (value->GetName() == name) return value.get();
  }
  return nullptr;
}

// ---- Policies ----

bool DataGroup::IsSingleKind() const {
  // The two markers also hold exactly one entry, so the size alone would not tell them from a real
  // single policy.
  return childPolicies_.size() == 1 && childPolicies_ != ALLOW_ANY_CHILDREN &&
         childPolicies_ != ALLOW_NO_CHILDREN;
}

// Decides whether an endpoint segment carries an ordinal. Where any children are allowed the name
// may repeat, so it does; a ONE_TO_ONE child is unique and goes by its bare name.
bool DataGroup::IsIndexedChildName(const std::string& name) const {
  if (childPolicies_ == ALLOW_ANY_CHILDREN) return true;
  for (const ChildPolicy& policy : childPolicies_) {
    if (policy.name == name && policy.relationship == ONE_TO_MANY) return true;
  }
  return false;
}

bool DataGroup::CanAddChildGroup(const DataGroup& child) const {
  if (childPolicies_ == ALLOW_NO_CHILDREN) return false;
  if (childPolicies_ == ALLOW_ANY_CHILDREN) return true;
  // The first policy with the child's name decides. A group with an empty policy list therefore
  // accepts nothing, and says so in the log, unlike ALLOW_NO_CHILDREN, which refuses silently.
  const ChildPolicy* policy = nullptr;
  for (const ChildPolicy& candidate : childPolicies_) {
    if (candidate.name == child.GetName()) {
      policy = &candidate;
      break;
    }
  }
  if (policy == nullptr) {
    CORVANE_LOG(ERROR, log::Data) << "A group of type '" << child.GetName()
                                  << "' will never be added to a group of type '" << GetName()
                                  << "'";
    return false;
  }
  if (policy->relationship == ONE_TO_MANY) return true;
  // This looks for a sibling of the same name already in the list, so the check has to run before
  // the child is inserted; afterwards the child would find itself.
  for (const auto& existing : children_) {
    if (existing->GetName() == child.GetName()) {
      CORVANE_LOG(ERROR, log::Data)
          << "DataGroup has one to one relationship with the child type you're trying to add: `"
          << child.GetName() << "`, but you have one child of that type already! Parent type is `"
          << GetName() << "`";
      return false;
    }
  }
  return true;
}

// ---- Children ----

std::size_t DataGroup::InsertionIndexFor(const DataGroup& /*child*/) const {
  // The default place is the end of the list.
  return children_.size();
}

// Counts only the siblings of the same name that come before the child. With children a, b, a the
// last one has index 1 here but position 2 in PositionOfChildGroup; endpoints and "type_index" use
// the former, the undo records and callbacks the latter.
std::uint32_t DataGroup::IndexOfChildGroup(const DataGroup& child) const {
  std::uint32_t index = 0;
  for (const auto& existing : children_) {
    if (existing.get() == &child) return index;
    if (existing->GetName() == child.GetName()) ++index;
  }
  return NOT_A_CHILD;
}

std::uint32_t DataGroup::PositionOfChildGroup(const DataGroup& child) const {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == &child) return static_cast<std::uint32_t>(i);
  }
  return NOT_A_CHILD;
}

std::vector<DataGroup*> DataGroup::GetChildGroupsNamed(const std::string& name) const {
  std::vector<DataGroup*> named;
  for (const auto& child : children_) {
    if (child->GetName() == name) named.push_back(child.get());
  }
  return named;
}

// A child being removed has no parent any more but is still held by the group in leaving_, so both
// have to be asked.
DataGroup* DataGroup::OwnerOf(const DataGroup& child) {
  return child.GetParent() != nullptr ? child.GetParent() : child.leaving_;
}

void DataGroup::Discard(std::unique_ptr<DataGroup> child) {
  // A child that another group still holds must not be freed here, nor be owned twice.
  if (OwnerOf(*child) != nullptr) child.release();
}

DataGroup* DataGroup::InsertChildGroup(std::unique_ptr<DataGroup> child, std::size_t position) {
  if (!child) return nullptr;
  DataGroup* raw = child.get();
  // insert reports false when the child is already in the set, which means an insertion or removal
  // of it is running further up the call stack.
  if (!busy_.insert(raw).second) {
    CORVANE_LOG(ERROR, log::Data) << "You're trying to add `" << raw->GetName() << "` to `"
                                  << GetName()
                                  << "` within its own add/remove callbacks, the addtion will not "
                                     "proceed";
    // The running insertion or removal owns it.
    child.release();
    return nullptr;
  }
  BusyScope busy(busy_, raw);

  if (position > children_.size()) {
    CORVANE_LOG(ERROR, log::Data)
        << "You can only insert a child group inside the list of child groups.";
    // The owner has not been checked yet at this point, so Discard decides: a child held elsewhere
    // is let go, a free one is destroyed.
    Discard(std::move(child));
    return nullptr;
  }
  if (DataGroup* owner = OwnerOf(*raw)) {
    CORVANE_LOG(ERROR, log::Data) << "Should not add a group: `" << raw->GetName()
                                  << "` when it already has a parent: `" << owner->GetName() << "`";
    // Inserting it would give it two owners; it stays with the one it has.
    child.release();
    return nullptr;
  }
  // A refused child has no owner at this point, so it is destroyed together with the parameter.
  if (!CanAddChildGroup(*raw)) return nullptr;

  raw->SetParent(this);
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
  const auto index = static_cast<std::uint32_t>(position);

  DataRegistry* registry = GetRegistry();
  // Without a registry there is no one to send changes to and no action list, so the callbacks are
  // all that remains.
  if (registry == nullptr) {
    addedCallbacks_.Invoke(*raw, index, nullptr);
    return raw;
  }

  raw->SetRegistry(registry);
  if (serialization_ != nullptr && factory_ != nullptr) {
    raw->SetSerialization(serialization_);
    raw->SetFactory(factory_);
    if (registry->CanSendChanges()) {
      DataCommand change("DidInsertChildGroup", GetId(), GetName());
      // The ordinal among same-named siblings, taken after the insertion so that the child counts
      // itself in. OnInsertChildGroup turns it back into a position on the receiving side.
      change.SetParameter("type_index", Variant(static_cast<int>(IndexOfChildGroup(*raw))));
      change.SetGroupParameter("data", *raw, *serialization_);
      registry->SendChange(change);
    }
  }

  ActionList* actions = registry->GetActionList();
  std::int32_t action = -1;
  if (CanRecordUndo()) {
    // If an action is already open for this group, none is begun and action stays -1, which leaves
    // the closing to whoever opened it. Otherwise this call opens one and must end it.
    if (!actions->HasOpenActionFor(GetId())) action = actions->BeginAction(raw->GetName());
    // Undo needs only the position, while redo has to rebuild the child and so carries its
    // serialised data as well.
    auto undo = std::make_unique<DataCommand>("RemoveChildGroup", GetId(), GetName());
    undo->SetParameter("index", Variant(static_cast<unsigned>(position)));
    auto redo = std::make_unique<DataCommand>("InsertChildGroup", GetId(), GetName());
    redo->SetParameter("index", Variant(static_cast<unsigned>(position)));
    redo->SetGroupParameter("data", *raw, *serialization_);
    actions->Record(std::move(undo), std::move(redo), true);
  }
  // The action is still open here, so what the callbacks record falls within it. The child is
  // still in busy_ too, so a callback that tries to remove it from this group is refused.
  addedCallbacks_.Invoke(*raw, index, nullptr);
  if (action >= 0) actions->EndAction(action);
  return raw;
}

bool DataGroup::RemoveChildGroup(DataGroup* child, const CallerID* caller) {
  if (child == nullptr) return false;
  if (!busy_.insert(child).second) {
    CORVANE_LOG(ERROR, log::Data) << "You're trying to remove `" << child->GetName() << "` from `"
                                  << GetName()
                                  << "` within its own add/remove callbacks, the removal will not "
                                     "proceed";
    return false;
  }
  BusyScope busy(busy_, child);
  // A pointer to a group that is not a direct child ends here, before a callback runs or an action
  // opens.
  if (PositionOfChildGroup(*child) == NOT_A_CHILD) return false;

  DataRegistry* registry = GetRegistry();
  ActionList* actions = registry != nullptr ? registry->GetActionList() : nullptr;
  std::int32_t action = -1;
  // Opened before the children of the child are removed, so that their removals lie inside this
  // action.
  if (CanRecordUndo() && !actions->HasOpenActionFor(GetId())) {
    action = actions->BeginAction(child->GetName());
  }

  // Works from the bottom up: the child loses its own children first, each with its callbacks and
  // records, while it is still in the tree itself. The removing callbacks then see it with its
  // parent still set.
  child->RemoveAllChildGroups(caller);
  removingCallbacks_.Invoke(*child, PositionOfChildGroup(*child), caller);

  // The callbacks may have moved it; it is taken out from where it is now.
  const std::uint32_t position = PositionOfChildGroup(*child);
  // Reached when a callback has taken the child out of the list by another way; the action opened
  // above must still be closed.
  if (position == NOT_A_CHILD) {
    if (action >= 0) actions->EndAction(action);
    return false;
  }
  // From here until it is destroyed the child has no parent. leaving_ makes OwnerOf name this
  // group, so a callback that tries to insert the child elsewhere is refused instead of giving it
  // a second owner.
  child->SetParent(nullptr);
  child->leaving_ = this;

  // Asked afresh, since callbacks have run since the first test and may have paused the recording.
  // The action is ended below either way.
  if (CanRecordUndo()) {
    auto undo = std::make_unique<DataCommand>("InsertChildGroup", GetId(), GetName());
    undo->SetParameter("index", Variant(static_cast<unsigned>(position)));
    // Taken after the child's own children were removed, so it describes the child as it stands
    // now; their removals are recorded by the child itself, under its own id.
    undo->SetGroupParameter("data", *child, *serialization_);
    auto redo = std::make_unique<DataCommand>("RemoveChildGroup", GetId(), GetName());
    redo->SetParameter("index", Variant(static_cast<unsigned>(position)));
    actions->Record(std::move(undo), std::move(redo), true);
  }

  // Moved into a local first, so that erasing the slot does not destroy the child: the removed
  // callbacks and the change message below still use it.
  std::unique_ptr<DataGroup> removed = std::move(children_[position]);
  children_.erase(children_.begin() + position);
  removedCallbacks_.Invoke(*removed, position, caller);

  if (registry != nullptr && registry->CanSendChanges()) {
    DataCommand change("DidRemoveChildGroup", GetId(), GetName());
    // The message names the child by id, not by position; OnRemoveChildGroup searches the children
    // for it.
    change.SetParameter("id", Variant(static_cast<int>(removed->GetId())));
    registry->SendChange(change);
  }
  if (action >= 0) actions->EndAction(action);
  removed.reset();
  return true;
}

void DataGroup::RemoveAllChildGroups(const CallerID* caller) {
  // Children whose removal is refused (their own removal is running) stay, and the ones before
  // them are removed all the same.
  std::size_t kept = 0;
  // Works from the back and skips the refused ones, which gather at the end. With a, b, c and b
  // refused: c goes, b stays and kept becomes 1, then a at index 2 - 1 - 1 = 0 goes, and the loop
  // ends with one child left.
  while (children_.size() > kept) {
    DataGroup* last = children_[children_.size() - 1 - kept].get();
    if (!RemoveChildGroup(last, caller)) ++kept;
  }
}

// ---- Child callbacks ----

void DataGroup::ReplayChildren(const ChildCallback& callback) {
  // The count and positions are read afresh: the callback may change the children.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    callback(*children_[i], static_cast<std::uint32_t>(i));
  }
}

DataGroup::ChildHandle DataGroup::AddChildAddedCallback(ChildCallback callback,
                                                        const CallerID* registrant) {
  // The callback is passed on without being moved, because the replay still needs it. The replay
  // calls only this new callback, so observers registered earlier are not told twice about the
  // children already present.
  ChildHandle handle = addedCallbacks_.Add(callback, registrant);
  ReplayChildren(callback);
  return handle;
}

DataGroup::ChildHandle DataGroup::AddChildAddedCallback(CallbackOwner& owner,
                                                        ChildCallback callback) {
  // The owner's own CallerID serves as registrant here, where the other overload takes one from
  // the caller.
  ChildHandle handle = addedCallbacks_.Add(owner, callback, &owner.GetCallerID());
  ReplayChildren(callback);
  return handle;
}

DataGroup::ChildHandle DataGroup::AddChildRemovedCallback(ChildCallback callback,
                                                          const CallerID* registrant) {
  // No replay here: a removal that has happened leaves nothing to report. These callbacks run once
  // the child is out of the list and has no parent.
  return removedCallbacks_.Add(std::move(callback), registrant);
}

DataGroup::ChildHandle DataGroup::AddChildRemovedCallback(CallbackOwner& owner,
                                                          ChildCallback callback,
                                                          const CallerID* registrant) {
  return removedCallbacks_.Add(owner, std::move(callback), registrant);
}

DataGroup::ChildHandle DataGroup::AddChildRemovingCallback(ChildCallback callback,
                                                           const CallerID* registrant) {
  // These run before the child is taken out, with its parent and position still in place.
  return removingCallbacks_.Add(std::move(callback), registrant);
}

DataGroup::ChildHandle DataGroup::AddChildRemovingCallback(CallbackOwner& owner,
                                                           ChildCallback callback,
                                                           const CallerID* registrant) {
  return removingCallbacks_.Add(owner, std::move(callback), registrant);
}

// ---- Addresses ----

std::optional<std::string> DataGroup::GetEndpoint(const DataGroup* relative_to) const {
  const DataGroup* parent = GetParent();
  if (parent == nullptr) {
    // Reaching the root without meeting relative_to means that it is not an ancestor, so there is
    // no relative path. A group asked for its path relative to itself ends here as well.
    if (relative_to != nullptr) return std::nullopt;
    return GetName();
  }
  std::string segment = GetName();
  if (parent->IsIndexedChildName(GetName())) {
    // The ordinal starts at 0, as FindChildBySegment expects: the second child named "track"
    // becomes track[1].
    segment += "[" + std::to_string(parent->IndexOfChildGroup(*this)) + "]";
  }
  // The name of relative_to itself is left out, so the result can be given to its FindByEndpoint.
  if (parent == relative_to) return segment;
  std::optional<std::string> parent_endpoint = parent->GetEndpoint(relative_to);
  if (!parent_endpoint) return std::nullopt;
  return *parent_endpoint + "." + segment;
}

DataGroup* DataGroup::FindChildBySegment(const std::string& segment) const {
  const std::size_t open = segment.rfind('[');
  const std::size_t close = segment.rfind(']');
  // The last pair of brackets counts, so a name may contain brackets itself: a[b][2] means the
  // third child called a[b].
  if (open != std::string::npos && close != std::string::npos && open < close) {
    const std::int64_t index = ReadIndex(segment.substr(open + 1, close - open - 1));
    // An ordinal cannot reach the number of children, so the bound saves a pointless search. It
    // also turns away -1, which ReadIndex gives for text that is no number.
    if (index >= 0 && static_cast<std::size_t>(index) < children_.size()) {
      const std::string name = segment.substr(0, open);
      std::int64_t ordinal = 0;
      for (const auto& child : children_) {
        if (child->GetName() != name) continue;
        if (ordinal++ == index) return child.get();
      }
    }
  }
  // Reached by segments without an index and by those whose index found nothing. The whole
  // segment, brackets included, is now compared as a name, so a bare name gives the first child so
  // called.
  for (const auto& child : children_) {
    if (child->GetName() == segment) return child.get();
  }
  return nullptr;
}

Data* DataGroup::FindByEndpoint(const std::string& endpoint) const {
  const std::vector<std::string> segments = SplitEndpoint(endpoint);
  // Checked for the whole endpoint before the walk starts, so "a..b" is reported even if there is
  // no child "a".
  for (const std::string& segment : segments) {
    if (segment.empty()) {
      CORVANE_LOG(ERROR, log::Data)
          << "Endpoint format may contain only non-empty path segments.  Bad endpoint: "
          << endpoint;
      return nullptr;
    }
  }
  const DataGroup* group = this;
  // The last segment is left out, as it alone may name a value; those before it have to be groups.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    group = group->FindChildBySegment(segments[i]);
    if (group == nullptr) return nullptr;
  }
  // Values come first, so a value hides a child group of the same name.
  if (DataValueBase* value = group->FindDataValue(segments.back())) return value;
  return group->FindChildBySegment(segments.back());
}

// ---- Contents ----

bool DataGroup::ReplaceContents(DataGroup& source, const CallerID* caller) {
  if (source.GetName() != GetName()) {
    CORVANE_LOG(ERROR, log::Data) << "These groups are not the same type!  Can't replace: `"
                                  << GetName() << "` with: `" << source.GetName() << "`";
    return false;
  }
  RemoveAllChildGroups(caller);
  // Taken over as a whole and cleared in the source, which must no longer own children that are
  // about to belong to this group.
  std::vector<std::unique_ptr<DataGroup>> moved = std::move(source.children_);
  source.children_.clear();
  for (auto& child : moved) {
    // InsertChildGroup refuses a child that has a parent, so the link to the source is cut first.
    child->SetParent(nullptr);
    // Taken before the move, because child may already be empty by the time InsertionIndexFor is
    // evaluated.
    DataGroup& ref = *child;
    InsertChildGroup(std::move(child), InsertionIndexFor(ref));
  }
  std::vector<bool> received(values_.size(), false);
  for (const auto& value : source.values_) {
    bool found = false;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i]->GetName() != value->GetName()) continue;
      // Values are carried over as text into the existing objects, which stay in place, so
      // pointers to them remain good.
      values_[i]->FromString(value->ToString());
      received[i] = true;
      found = true;
      break;
    }
    if (!found) {
      CORVANE_LOG(ERROR, log::Data)
          << "Could not find data value of the given type: " << value->GetName();
    }
  }
  // A value the source did not have keeps its old content. That is logged once, however many there
  // are, and the replacement still counts as done.
  for (bool got : received) {
    if (!got) {
      CORVANE_LOG(ERROR, log::Data) << "Not all data values were changed!  You have a mismatched "
                                       "number of values for some reason! In: `"
                                    << GetName() << "`";
      break;
    }
  }
  return true;
}

std::unique_ptr<DataGroup> DataGroup::CloneGroup(DataGroupFactory& factory) const {
  // The factory may already have given the new group its values. Those are overwritten below, and
  // only values it lacks are cloned and added.
  std::unique_ptr<DataGroup> copy = factory.Create(GetName());
  if (!copy) return nullptr;
  for (const auto& value : values_) {
    if (DataValueBase* counterpart = copy->FindDataValue(value->GetName())) {
      counterpart->CopyFrom(*value);
    } else {
      copy->AddDataValue(value->Clone());
    }
  }
  for (const auto& child : children_) {
    std::unique_ptr<DataGroup> child_copy = child->CloneGroup(factory);
    // A child that cannot be made is left out together with everything below it; the rest of the
    // copy goes on.
    if (!child_copy) continue;
    DataGroup& ref = *child_copy;
    copy->InsertChildGroup(std::move(child_copy), copy->InsertionIndexFor(ref));
  }
  return copy;
}

// ---- Commands ----

CommandResponse DataGroup::OnRequestAllData(const DataCommand& /*command*/,
                                            const CallerID& /*caller*/) {
  DataRegistry* registry = GetRegistry();
  if (registry == nullptr || !registry->CanSendChanges()) {
    const std::string text =
        "Can't send a data change without a central data registry!  We shouldn't even be able "
        "to get into this situation. In: `" +
        GetName() + "`";
    CORVANE_LOG(ERROR, log::Data) << text;
    return CommandResponse(text);
  }
  // The data does not come back in the response but as a separate change message, which
  // OnDidRequestAllData handles on the other side.
  if (serialization_ != nullptr) {
    DataCommand change("DidRequestAllData", GetId(), GetName());
    change.SetGroupParameter("data", *this, *serialization_);
    registry->SendChange(change);
  }
  return CommandResponse();
}

CommandResponse DataGroup::OnDidRequestAllData(const DataCommand& command,
                                               const CallerID& /*caller*/) {
  if (serialization_ != nullptr && factory_ != nullptr) {
    std::unique_ptr<DataGroup> made = command.CreateChildGroup("data", *serialization_, *factory_);
    if (made) {
      // The removal callbacks run by ReplaceContents get this new identity as their caller, not
      // that of the command's sender.
      const CallerID fresh;
      ReplaceContents(*made, &fresh);
    }
  }
  return CommandResponse();
}

CommandResponse DataGroup::OnInsertChildGroup(const DataCommand& command,
                                              const CallerID& /*caller*/) {
  if (serialization_ == nullptr || factory_ == nullptr) {
    return CommandResponse(
        "This DataGroup does not have a data group serializer/data group factory set");
  }
  std::unique_ptr<DataGroup> child = command.CreateChildGroup("data", *serialization_, *factory_);
  if (!child) return CommandResponse("No valid 'data' parameter in command");
  // InsertChildGroup tests this again, but it returns only null; asking here lets the sender get a
  // reason.
  if (!CanAddChildGroup(*child)) return CommandResponse("Child group not allowed");

  std::int64_t position = -1;
  std::int32_t index = 0;
  std::int32_t type_index = 0;
  // "index" takes precedence: if it is present but negative, the command is refused below and
  // "type_index" is not tried.
  if (command.GetIntParameter("index", index)) {
    position = index;
  } else if (command.GetIntParameter("type_index", type_index) && type_index >= 0) {
    // Turns the ordinal among same-named children into a position. With a, b, a and a new a:
    // type_index 1 gives position 2, in front of the second a; type_index 2 equals the number
    // found and gives the end, 3; type_index 3 would leave a gap and is refused.
    std::int64_t seen = 0;
    bool placed = false;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (children_[i]->GetName() != child->GetName()) continue;
      if (seen++ == type_index) {
        position = static_cast<std::int64_t>(i);
        placed = true;
        break;
      }
    }
    if (!placed) {
      if (seen == type_index) {
        position = static_cast<std::int64_t>(children_.size());
      } else {
        return CommandResponse("Invalid child group type_index");
      }
    }
  }
  // Also catches a command with neither parameter, since position is then still -1. A position
  // equal to the number of children is allowed and appends.
  if (position < 0 || position > static_cast<std::int64_t>(children_.size())) {
    return CommandResponse("No valid 'index' or 'type_index' parameter in command");
  }
  InsertChildGroup(std::move(child), static_cast<std::size_t>(position));
  return CommandResponse();
}

CommandResponse DataGroup::OnRemoveChildGroup(const DataCommand& command,
                                              const CallerID& /*caller*/) {
  DataGroup* child = nullptr;
  std::string endpoint;
  std::int32_t number = 0;
  // The first parameter found decides, and one that matches no child is an error, not a reason to
  // try the next. The endpoint is used as a single segment, so it reaches direct children only.
  if (command.GetStringParameter("endpoint", endpoint)) {
    child = FindChildBySegment(endpoint);
    if (child == nullptr) return CommandResponse("Invalid child group endpoint to remove!");
  } else if (command.GetIntParameter("index", number)) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned index.
    child = number >= 0 ? GetChildGroupAt(static_cast<std::size_t>(number)) : nullptr;
    if (child == nullptr) return CommandResponse("Invalid child group index to remove!");
  } else if (command.GetIntParameter("id", number)) {
    for (const auto& candidate : children_) {
      if (candidate->GetId() == number) {
        child = candidate.get();
        break;
      }
    }
    if (child == nullptr) {
      return CommandResponse("Invalid child group ID to remove! (" + std::to_string(number) + ")");
    }
  } else {
    return CommandResponse("No valid 'endpoint', 'index', or 'id' parameter in command!");
  }
  RemoveChildGroup(child, nullptr);
  return CommandResponse();
}

// ---- Core ----

CoreDataGroup::CoreDataGroup()
    : DataGroup("core",
                "This is the parent of all other data groups and should almost certainly contain "
                "no DataValue objects.",
                {{"application", ONE_TO_ONE}}) {}

// Lets endpoints leave out the leading "application": "a.b" is looked up below that child, while
// "application.a.b" starts here. Without an application child the lookup falls back to this group.
Data* CoreDataGroup::FindByEndpoint(const std::string& endpoint) const {
  const std::string first = endpoint.substr(0, endpoint.find('.'));
  if (first != "application") {
    if (const DataGroup* application = FindChildBySegment("application")) {
      return application->FindByEndpoint(endpoint);
    }
  }
  return DataGroup::FindByEndpoint(endpoint);
}

}  // namespace corvane::data
