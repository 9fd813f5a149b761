#pragma once
// One registration of a callback; destroying the handle undoes the registration.

#include "corvane/core/noncopyable.h"

namespace corvane::data {

class CallbackHandleBase : private corvane::noncopyable {
 public:
  CallbackHandleBase() = default;
  virtual ~CallbackHandleBase() = default;
};

}  // namespace corvane::data
