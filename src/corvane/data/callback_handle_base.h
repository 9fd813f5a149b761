#pragma once
// One registration of a callback; destroying the handle undoes the registration.

namespace corvane::data {

class CallbackHandleBase {
 public:
  CallbackHandleBase() = default;
  CallbackHandleBase(const CallbackHandleBase&) = delete;
  CallbackHandleBase& operator=(const CallbackHandleBase&) = delete;
  virtual ~CallbackHandleBase() = default;
};

}  // namespace corvane::data
