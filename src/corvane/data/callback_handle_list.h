#pragma once
// A list of callbacks that observers register through handles. A call skips the callbacks
// registered under the sender's identity; callbacks may be added and removed while the list is
// being called: additions are first called in the next call, removals take effect at once.
// Message thread only; no locks.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/data/callback_handle_base.h"
#include "corvane/data/callback_owner.h"
#include "corvane/data/caller_id.h"
#include "corvane/log/log.h"

namespace corvane::data {

template <typename... Args>
class CallbackHandleList : private corvane::noncopyable {
 public:
  using Callback = std::function<void(Args...)>;

  class CallbackHandle : public CallbackHandleBase {
   public:
    ~CallbackHandle() override {
      if (list_ != nullptr) list_->Remove(this);
    }
    const CallerID* GetRegistrant() const { return registrant_; }

   private:
    friend class CallbackHandleList;
    CallbackHandle(const CallerID* registrant, CallbackHandleList* list)
        : registrant_(registrant), list_(list) {}
    const CallerID* registrant_;
    CallbackHandleList* list_;  // none once the list let go of it
  };

  CallbackHandleList() = default;

  // Registers a callback without owner: the caller keeps the handle and must destroy it before the
  // list dies.
  std::unique_ptr<CallbackHandle> Add(Callback callback, const CallerID* registrant) {
    return Register(nullptr, std::move(callback), registrant);
  }

  // Registers a callback whose handle the owner keeps; a dying list asks the owner to drop it.
  std::unique_ptr<CallbackHandle> Add(CallbackOwner& owner, Callback callback,
                                      const CallerID* registrant) {
    return Register(&owner, std::move(callback), registrant);
  }

  // Calls the callbacks present when the call starts, in registration order, except those whose
  // registrant identity is the caller's. A call without caller reaches every callback.
  void Invoke(Args... args, const CallerID* caller) {
    ++depth_;
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
      // Entries are neither moved nor erased while depth_ > 0, so the reference stays valid.
      Entry& entry = entries_[i];
      if (entry.handle == nullptr) continue;
      if (caller != nullptr && caller == entry.handle->registrant_) continue;
      entry.callback(args...);
    }
    EndInvoke();
  }

  // The number of live registrations, those waiting for the end of a call included.
  std::size_t Size() const {
    const auto live = [](const Entry& e) { return e.handle != nullptr; };
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), live) +
                                    std::count_if(pending_.begin(), pending_.end(), live));
  }

  ~CallbackHandleList() {
    // Entries are visited from the last to the first; each removal takes its entry out.
    while (!entries_.empty()) {
      Entry& entry = entries_.back();
      if (entry.handle == nullptr) {
        entries_.pop_back();
        continue;
      }
      if (entry.owner == nullptr) {
        // A wrong ownership of handles must not bring the host down: detach and go on.
        CORVANE_LOG(ERROR, log::Data) << "A callback has been added without a callback owner";
        Detach();
        continue;
      }
      const std::size_t before = entries_.size();
      entry.owner->RemoveHandle(entry.handle);
      if (entries_.size() >= before) {
        CORVANE_LOG(ERROR, log::Data) << "Failed to remove the callback";
        Detach();
      }
    }
    for (Entry& entry : pending_) {
      if (entry.handle != nullptr) entry.handle->list_ = nullptr;
    }
  }

 private:
  struct Entry {
    CallbackOwner* owner;    // not owned; none when registered without one
    CallbackHandle* handle;  // not owned; none once removed during a call
    Callback callback;
  };

  std::unique_ptr<CallbackHandle> Register(CallbackOwner* owner, Callback callback,
                                           const CallerID* registrant) {
    std::unique_ptr<CallbackHandle> handle(new CallbackHandle(registrant, this));
    (depth_ == 0 ? entries_ : pending_).push_back(Entry{owner, handle.get(), std::move(callback)});
    return handle;
  }

  // Lets the last entry's handle outlive the list harmlessly and drops the entry.
  void Detach() {
    entries_.back().handle->list_ = nullptr;
    entries_.pop_back();
  }

  void EndInvoke() {
    if (--depth_ > 0) return;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return e.handle == nullptr; }),
                   entries_.end());
    for (Entry& entry : pending_) entries_.push_back(std::move(entry));
    pending_.clear();
  }

  void Remove(CallbackHandle* handle) {
    const auto same = [handle](const Entry& e) { return e.handle == handle; };
    auto it = std::find_if(entries_.begin(), entries_.end(), same);
    if (it != entries_.end()) {
      if (depth_ > 0) {
        it->handle = nullptr;  // skipped for the rest of the call, taken out when it ends
      } else {
        entries_.erase(it);
      }
      return;
    }
    it = std::find_if(pending_.begin(), pending_.end(), same);
    if (it != pending_.end()) pending_.erase(it);
  }

  std::vector<Entry> entries_;
  std::vector<Entry> pending_;
  std::int32_t depth_ = 0;
};

}  // namespace corvane::data
