#pragma once
// A node of the data tree: it owns typed values and child groups and declares which children it
// accepts. Inserting and removing children registers the subtree, records undo pairs, tells
// remote clients and calls the child callbacks; dotted endpoints resolve below it; six commands
// let a remote copy ask for its data and mirror its child insertions and removals.
// Message thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corvane/data/callback_handle_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_value.h"

namespace corvane::data {

class DataGroupFactory;
class DataGroupSerialization;

class DataGroup : public Data {
 public:
  enum ChildRelationship : std::int32_t { ONE_TO_ONE = 0, ONE_TO_MANY = 1 };

  // One accepted child: its group name and whether there may be one or many of it.
  struct ChildPolicy {
    std::string name;
    ChildRelationship relationship;
    bool operator==(const ChildPolicy& other) const {
      return name == other.name && relationship == other.relationship;
    }
  };
  using ChildPolicies = std::vector<ChildPolicy>;
  static const ChildPolicies ALLOW_ANY_CHILDREN;
  static const ChildPolicies ALLOW_NO_CHILDREN;

  // The position of something that is not a child.
  static constexpr std::uint32_t NOT_A_CHILD = 0xFFFFFFFF;

  using ChildCallbacks = CallbackHandleList<DataGroup&, std::uint32_t>;
  using ChildCallback = ChildCallbacks::Callback;
  using ChildHandle = std::unique_ptr<ChildCallbacks::CallbackHandle>;

  // The base of engine-side objects attached to a group under the type of a model interface.
  class ControllerInterface {
   public:
    virtual ~ControllerInterface() = default;
  };

  DataGroup(std::string name, const char* description,
            ChildPolicies child_policies = ALLOW_ANY_CHILDREN);
  ~DataGroup() override;

  std::optional<std::string> GetEndpoint(const DataGroup* relative_to = nullptr) const override;
  // Takes the registry itself, then hands it to every value and child, in order.
  void SetRegistry(DataRegistry* registry) override;

  const char* GetDescription() const { return description_; }
  const ChildPolicies& GetChildPolicies() const { return childPolicies_; }

  // Values.
  // Takes the value, registers it in the group's registry and returns its position.
  std::size_t AddDataValue(std::unique_ptr<DataValueBase> value);
  // Makes a value and adds it. Note the order: skip undo comes before transient here.
  template <class T>
  DataValue<T>* CreateDataValue(const char* name, T default_value, const char* description,
                                bool skip_undo = false, bool transient = false) {
    auto value = std::make_unique<DataValue<T>>(name, std::move(default_value), description,
                                                transient, skip_undo);
    DataValue<T>* result = value.get();
    AddDataValue(std::move(value));
    return result;
  }
  // The first value with exactly that name.
  DataValueBase* FindDataValue(const std::string& name) const;
  const std::vector<std::unique_ptr<DataValueBase>>& GetDataValues() const { return values_; }
  // Whether a reader may add a value for a text member that names none of the group's values.
  // Groups of a fixed layout refuse, so a stale member of an old text is not kept for ever.
  bool AcceptsUndeclaredValues() const { return acceptsUndeclaredValues_; }

  // Children.
  // Inserts the child where new children go; the inserted child, or none when it was refused.
  template <class T>
  T* AddChildGroup(std::unique_ptr<T> child) {
    T* raw = child.get();
    if (raw == nullptr) return nullptr;
    const std::size_t position = InsertionIndexFor(*raw);
    return InsertChildGroup(std::move(child), position) != nullptr ? raw : nullptr;
  }
  // Takes the child and inserts it at the position; the inserted child, or none. A refused child
  // is destroyed, unless another owner still holds it (one that names a parent, or one whose
  // insertion or removal is running): that one is left to its owner.
  DataGroup* InsertChildGroup(std::unique_ptr<DataGroup> child, std::size_t position);
  // Removes the child (its own children first) and destroys it; false when nothing was removed.
  bool RemoveChildGroup(DataGroup* child, const CallerID* caller = nullptr);
  // Removes the children from the last to the first.
  void RemoveAllChildGroups(const CallerID* caller = nullptr);
  bool CanAddChildGroup(const DataGroup& child) const;
  // Where a new child goes: the end.
  virtual std::size_t InsertionIndexFor(const DataGroup& child) const;
  // The child's index among the children of its name; NOT_A_CHILD when it is not a child.
  std::uint32_t IndexOfChildGroup(const DataGroup& child) const;
  // The child's position among all children; NOT_A_CHILD when it is not a child.
  std::uint32_t PositionOfChildGroup(const DataGroup& child) const;
  std::vector<DataGroup*> GetChildGroupsNamed(const std::string& name) const;
  const std::vector<std::unique_ptr<DataGroup>>& GetChildGroups() const { return children_; }
  std::size_t GetChildGroupCount() const { return children_.size(); }
  // The child at a position among all children, or none beyond the last.
  DataGroup* GetChildGroupAt(std::size_t position) const {
    return position < children_.size() ? children_[position].get() : nullptr;
  }
  // In a group of one kind of child, the first child when it is a T; otherwise the first child
  // that is a T.
  template <class T>
  T* GetChildGroup() const {
    if (IsSingleKind()) {
      return children_.empty() ? nullptr : dynamic_cast<T*>(children_.front().get());
    }
    for (const auto& child : children_) {
      if (T* found = dynamic_cast<T*>(child.get())) return found;
    }
    return nullptr;
  }
  // The nearest ancestor that is a T.
  template <class T>
  T* FindAncestor() const {
    for (DataGroup* group = GetParent(); group != nullptr; group = group->GetParent()) {
      if (T* found = dynamic_cast<T*>(group)) return found;
    }
    return nullptr;
  }

  // Child callbacks, over (child, position among all children). The added callbacks are called
  // at once for every existing child. The caller keeps the handle; the owner forms let a group
  // that dies first ask the owner to drop it.
  ChildHandle AddChildAddedCallback(ChildCallback callback, const CallerID* registrant);
  ChildHandle AddChildAddedCallback(CallbackOwner& owner, ChildCallback callback);
  // The removal callbacks are skipped for removals sent under the registrant identity; the
  // owner forms register under the owner's identity unless another one (or none) is given.
  ChildHandle AddChildRemovedCallback(ChildCallback callback, const CallerID* registrant);
  ChildHandle AddChildRemovedCallback(CallbackOwner& owner, ChildCallback callback) {
    return AddChildRemovedCallback(owner, std::move(callback), &owner.GetCallerID());
  }
  ChildHandle AddChildRemovedCallback(CallbackOwner& owner, ChildCallback callback,
                                      const CallerID* registrant);
  ChildHandle AddChildRemovingCallback(ChildCallback callback, const CallerID* registrant);
  ChildHandle AddChildRemovingCallback(CallbackOwner& owner, ChildCallback callback) {
    return AddChildRemovingCallback(owner, std::move(callback), &owner.GetCallerID());
  }
  ChildHandle AddChildRemovingCallback(CallbackOwner& owner, ChildCallback callback,
                                       const CallerID* registrant);

  // Addresses.
  // A segment "name" or "name[i]": the i-th child of that name, else the first child whose
  // name is the whole segment.
  DataGroup* FindChildBySegment(const std::string& segment) const;
  // The group or value at a dotted path below this group; a value is found before a child of
  // the same name.
  virtual Data* FindByEndpoint(const std::string& endpoint) const;

  // Serialiser and factory, passed down the subtree when set.
  void SetSerialization(DataGroupSerialization* serialization);
  void SetFactory(DataGroupFactory* factory);
  DataGroupSerialization* GetSerialization() const { return serialization_; }
  DataGroupFactory* GetFactory() const { return factory_; }

  // Controllers: one engine-side object per interface type I.
  template <class I>
  void AttachController(ControllerInterface& controller) {
    controllers_[std::type_index(typeid(I))] = &controller;
  }
  template <class I>
  I* GetController() const {
    const auto found = controllers_.find(std::type_index(typeid(I)));
    return found == controllers_.end() ? nullptr : dynamic_cast<I*>(found->second);
  }
  template <class I>
  void DetachController() {
    controllers_.erase(std::type_index(typeid(I)));
  }

  // Copies the children of the source (which is left without any) and the text of its values
  // into this group, without callbacks, undo or messages for the values. False for a source of
  // another name.
  bool ReplaceContents(DataGroup& source, const CallerID* caller);

  // A deep copy made through the factory, outside any tree; none when the factory makes none.
  std::unique_ptr<DataGroup> CloneGroup(DataGroupFactory& factory) const;

  // The group commands.
  CommandResponse OnRequestAllData(const DataCommand& command, const CallerID& caller);
  CommandResponse OnDidRequestAllData(const DataCommand& command, const CallerID& caller);
  CommandResponse OnInsertChildGroup(const DataCommand& command, const CallerID& caller);
  CommandResponse OnRemoveChildGroup(const DataCommand& command, const CallerID& caller);

 protected:
  // For groups that hold only the values they declare.
  void RefuseUndeclaredValues() { acceptsUndeclaredValues_ = false; }
  // The six group commands; final, so a group's table is the same whenever it is made.
  void AddStandardCommands() final;

 private:
  bool IsSingleKind() const;
  bool IsIndexedChildName(const std::string& name) const;
  // The group that holds the child now: its parent, or the group that is taking it out.
  static DataGroup* OwnerOf(const DataGroup& child);
  // Destroys a refused child, unless another owner holds it.
  static void Discard(std::unique_ptr<DataGroup> child);
  bool IsBusy(const DataGroup* child) const { return busy_.count(child) != 0; }
  bool CanRecordUndo() const;
  // Calls the callback for every existing child, in order, with its position.
  void ReplayChildren(const ChildCallback& callback);

  const char* description_;
  // Declared in the reverse of the order in which they go when the group dies.
  ChildPolicies childPolicies_;
  std::vector<std::unique_ptr<DataValueBase>> values_;
  std::vector<std::unique_ptr<DataGroup>> children_;
  ChildCallbacks addedCallbacks_;
  ChildCallbacks removedCallbacks_;
  ChildCallbacks removingCallbacks_;
  std::unordered_map<std::type_index, ControllerInterface*> controllers_;
  DataGroupSerialization* serialization_ = nullptr;
  DataGroupFactory* factory_ = nullptr;
  // Children whose insertion into or removal from this group is running now.
  std::unordered_set<const DataGroup*> busy_;
  // While this group is being taken out of a parent: that parent, which still owns it.
  DataGroup* leaving_ = nullptr;
  bool acceptsUndeclaredValues_ = true;
};

// The root of every tree, "core", whose one child is "application"; it receives the registry
// first and so holds id 0.
class CoreDataGroup : public DataGroup {
 public:
  CoreDataGroup();
  // An endpoint that begins with "application" resolves from here; any other from the
  // application group, so the model's endpoints ("project.sourceSong") work as they are.
  Data* FindByEndpoint(const std::string& endpoint) const override;
};

template <class T>
void DataConnection::ConnectChildGroups(DataGroup& group, std::function<void(T&, bool)> handler,
                                        ChildDisconnectTiming timing) {
  ConnectChildGroups<T>(
      group, [handler](T& child) { handler(child, true); },
      [handler](T& child) { handler(child, false); }, timing);
}

template <class T>
void DataConnection::ConnectChildGroups(DataGroup& group, std::function<void(T&)> added,
                                        std::function<void(T&)> removed,
                                        ChildDisconnectTiming timing) {
  const CallerID* self = &GetCallerID();
  KeepHandle(&group, group.AddChildAddedCallback(*this, [added](DataGroup& child, std::uint32_t) {
    if (T* typed = dynamic_cast<T*>(&child)) added(*typed);
  }));
  const auto tell = [removed](DataGroup& child, std::uint32_t) {
    if (T* typed = dynamic_cast<T*>(&child)) removed(*typed);
  };
  // The cleanup is registered without identity: it runs whoever removes the child, so no handle
  // held under a child outlives it, while the handler still skips the connection's own removals.
  const auto cleanup = [this](DataGroup& child, std::uint32_t) {
    T* typed = dynamic_cast<T*>(&child);
    if (typed == nullptr) return;
    DropHandles(static_cast<const void*>(typed));
    DropHandles(static_cast<const void*>(&child));
  };
  if (timing == ChildDisconnectTiming::BEFORE_REMOVAL) {
    KeepHandle(&group, group.AddChildRemovingCallback(*this, tell, self));
    KeepHandle(&group, group.AddChildRemovingCallback(*this, cleanup, nullptr));
  } else {
    KeepHandle(&group, group.AddChildRemovedCallback(*this, tell, self));
    KeepHandle(&group, group.AddChildRemovedCallback(*this, cleanup, nullptr));
  }
}

}  // namespace corvane::data
