#pragma once
// Queued member calls: a command binds a member function of a target to copies of its arguments
// and is built in place in a command queue's slot. An optional lifetime token lets the call be
// dropped once its target has gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corvane/core/noncopyable.h"
#include "corvane/thread/spin_lock.h"

namespace corvane::thread {

// Shared state of a target's lifetime: kTargetAlive, kCallRunning or kTargetGone.
using LifetimeToken = std::shared_ptr<std::atomic<std::uint8_t>>;
constexpr std::uint8_t kTargetAlive = 0;
constexpr std::uint8_t kCallRunning = 1;
constexpr std::uint8_t kTargetGone = 2;

// The token of a call without one, which always runs. One object made at load: a function's own
// static would register its destructor at its first use, an allocation on whatever thread that is.
inline const LifetimeToken kNoLifetimeToken{};

// A fresh token of a living target.
inline LifetimeToken MakeLifetimeToken() {
  return std::make_shared<std::atomic<std::uint8_t>>(kTargetAlive);
}

// Marks the token's target as gone, waiting for a queued call that runs on it to return. The
// target calls this before it is destroyed; later calls through the token are dropped.
inline void MarkTargetGone(const LifetimeToken& token) {
  std::uint8_t expected = kTargetAlive;
  while (!token->compare_exchange_weak(expected, kTargetGone)) {
    if (expected == kTargetGone) return;
    expected = kTargetAlive;
    PauseProcessor();
  }
}

// Gives a lifetime token taken for a call back when the call ends, also when it throws.
class LifetimeGuard : private corvane::noncopyable {
 public:
  LifetimeGuard(std::atomic<std::uint8_t>* token, bool taken) : token_(token), taken_(taken) {}
  ~LifetimeGuard() {
    if (taken_) token_->exchange(kTargetAlive);
  }

 private:
  std::atomic<std::uint8_t>* token_;
  bool taken_;
};

class CommandBase {
 public:
  virtual ~CommandBase() = default;
  // Runs the bound call.
  virtual void Execute() = 0;
  // Builds an equal command in slot-sized storage and returns it. The caller destroys this one
  // afterwards, so the arguments are moved (a move never allocates where a copy of a vector would).
  virtual CommandBase* MoveTo(void* storage) = 0;
};

template <typename Target, typename... Args>
class Command final : public CommandBase {
 public:
  using Function = void (Target::*)(Args...);

  template <typename... CallArgs>
  Command(LifetimeToken token, Function function, Target* target, CallArgs&&... args)
      : function_(function),
        target_(target),
        arguments_(std::forward<CallArgs>(args)...),
        token_(std::move(token)) {}

  void Execute() override {
    if (!token_) {
      Call(std::index_sequence_for<Args...>());
      return;
    }
    std::uint8_t expected = kTargetAlive;
    while (!token_->compare_exchange_weak(expected, kCallRunning)) {
      if (expected == kTargetGone) return;
      expected = kTargetAlive;
      PauseProcessor();
    }
    LifetimeGuard guard(token_.get(), true);
    Call(std::index_sequence_for<Args...>());
  }

  CommandBase* MoveTo(void* storage) override { return new (storage) Command(std::move(*this)); }

 private:
  // Each stored argument is handed over as the parameter wants it: moved into by-value
  // parameters (the command runs once), by reference otherwise.
  template <std::size_t... I>
  void Call(std::index_sequence<I...>) {
    (target_->*function_)(static_cast<Args&&>(std::get<I>(arguments_))...);
  }

  Function function_;
  Target* target_;
  std::tuple<std::decay_t<Args>...> arguments_;
  LifetimeToken token_;
};

}  // namespace corvane::thread
