#pragma once
// Whoever holds the handles of callbacks it registered, so that a dying callback list can ask it
// to drop them. It carries its own sender identity.

#include "corvane/core/noncopyable.h"
#include "corvane/data/callback_handle_base.h"
#include "corvane/data/caller_id.h"

namespace corvane::data {

class CallbackOwner : private corvane::noncopyable {
 public:
  CallbackOwner() = default;
  virtual ~CallbackOwner() = default;

  // Destroys the given handle, which this owner holds.
  virtual void RemoveHandle(CallbackHandleBase* handle) = 0;

  const CallerID& GetCallerID() const { return callerId_; }

 private:
  CallerID callerId_;
};

}  // namespace corvane::data
