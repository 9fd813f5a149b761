#pragma once
// The base of every engine half that receives work from the other thread: it holds the half's
// named command queue. The other thread pushes member calls of the half into it, the half's own
// thread flushes it (an audio half at the start of its block, a message half in the 40 ms timer).

#include <cstdint>
#include <utility>

#include "corvane/core/noncopyable.h"
#include "corvane/engine/engine_queues.h"
#include "corvane/thread/command_queue.h"

namespace corvane::quillfin::engine {

class ThreadSegment : private corvane::noncopyable {
 public:
  explicit ThreadSegment(const EngineQueue& queue) : queue_(queue.name, queue.slots) {}

  thread::CommandQueue& GetQueue() { return queue_; }
  const thread::CommandQueue& GetQueue() const { return queue_; }

  // The pushing thread (never the audio thread: the ring may grow): queues target->function(args)
  // without a lifetime token, repeating until the queue takes it.
  template <typename Target, typename... Params, typename... CallArgs>
  void Push(void (Target::*function)(Params...),
            typename thread::internal::Identity<Target>::Type* target, CallArgs&&... args) {
    while (!queue_.Push(thread::kNoLifetimeToken, function, target, args...)) {
    }
  }

  // The draining thread: runs every queued command in push order.
  void Flush() { queue_.Flush(); }

 private:
  thread::CommandQueue queue_;
};

}  // namespace corvane::quillfin::engine
