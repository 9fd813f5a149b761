#pragma once
// An observer that holds many callback handles: it keeps them, drops them when it dies, and can
// drop at once all the handles it holds on one observed object (before that object goes).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "corvane/data/callback_owner.h"

namespace corvane::data {

class DataGroup;

// When an observer of a group's children lets go of a child that leaves.
enum class ChildDisconnectTiming : std::int32_t { AFTER_REMOVAL = 0, BEFORE_REMOVAL = 1 };

class DataConnection : public CallbackOwner {
 public:
  using HandleList = std::vector<std::unique_ptr<CallbackHandleBase>>;

  DataConnection() = default;
  // Drops the handles held by observed object first, then the others.
  ~DataConnection() override;

  // Destroys the handle wherever this connection holds it; a handle found nowhere is left alone.
  void RemoveHandle(CallbackHandleBase* handle) override;

  // Hooks for derived observers; they do nothing here.
  virtual void Connect() {}
  virtual void Disconnect() {}

  // Keeps a registration not tied to one observed object.
  void KeepHandle(std::unique_ptr<CallbackHandleBase> handle);
  // Keeps a registration under the object it observes.
  void KeepHandle(const void* observed, std::unique_ptr<CallbackHandleBase> handle);
  // Destroys every handle held under the observed object, undoing those registrations.
  void DropHandles(const void* observed);
  // Destroys every handle this connection holds, those held by observed object first.
  void DropAllHandles();

  // Follows the children of type T of a group: handler(child, true) for every present child and
  // each one inserted later, handler(child, false) when one leaves (before or after it is taken
  // out), after which the handles held under that child are dropped. Defined in data_group.h.
  template <class T>
  void ConnectChildGroups(DataGroup& group, std::function<void(T&, bool)> handler,
                          ChildDisconnectTiming timing = ChildDisconnectTiming::BEFORE_REMOVAL);
  // The same with separate callbacks for children added and leaving.
  template <class T>
  void ConnectChildGroups(DataGroup& group, std::function<void(T&)> added,
                          std::function<void(T&)> removed,
                          ChildDisconnectTiming timing = ChildDisconnectTiming::BEFORE_REMOVAL);

  HandleList& Handles() { return handles_; }
  HandleList& HandlesOf(const void* observed) { return handlesByObject_[observed]; }
  std::size_t HandleCount() const;

 private:
  HandleList handles_;
  std::map<const void*, HandleList> handlesByObject_;
};

}  // namespace corvane::data
