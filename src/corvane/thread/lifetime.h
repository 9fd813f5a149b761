#pragma once
// Lets callbacks outlive their target safely. A T creates its Lifetime in its constructor and holds
// the only strong reference for its whole life; the function objects that Wrap hands out hold the
// lifetime weakly and do nothing once the T (and so its lifetime) is gone.
//
// The lifetime guards only against calls that come after the T is gone: a T must be destroyed on
// the thread that calls its wrappers, or when none of them can be running.

#include <functional>
#include <memory>
#include <utility>

#include "corvane/core/noncopyable.h"

namespace corvane::thread {

template <typename T>
class Lifetime : private corvane::noncopyable {
 public:
  // A call of one member function of T through a weak reference to the lifetime.
  template <typename... Args>
  class MemberFunctionWrapper {
   public:
    using Function = void (T::*)(Args...);
    MemberFunctionWrapper(std::weak_ptr<Lifetime> lifetime, Function function)
        : lifetime_(std::move(lifetime)), function_(function) {}

    void operator()(Args... args) const {
      // The strong reference keeps the lifetime for the length of the call.
      if (const std::shared_ptr<Lifetime> lifetime = lifetime_.lock())
        (lifetime->owner_->*function_)(std::forward<Args>(args)...);
    }

   private:
    std::weak_ptr<Lifetime> lifetime_;
    Function function_;
  };

  static std::shared_ptr<Lifetime> Create(T* owner) {
    std::shared_ptr<Lifetime> lifetime(new Lifetime(owner));
    lifetime->self_ = lifetime;
    return lifetime;
  }

  // Only the T (or code holding it) calls this. Throws std::bad_weak_ptr once nobody owns the
  // lifetime any more, that is while its T is being destroyed.
  template <typename... Args>
  std::function<void(Args...)> Wrap(void (T::*function)(Args...)) {
    const std::shared_ptr<Lifetime> strong(self_);
    return MemberFunctionWrapper<Args...>(std::weak_ptr<Lifetime>(strong), function);
  }

 private:
  explicit Lifetime(T* owner) : owner_(owner) {}

  std::weak_ptr<Lifetime> self_;
  T* owner_;
};

}  // namespace corvane::thread
