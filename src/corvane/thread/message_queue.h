#pragma once
// Text messages from any number of producing threads to one consumer that takes them in batches.
// Producers append under a lock; the consumer swaps the batch out under the same lock and handles
// it outside, so producers never wait for the handling. An optional listener hears every push.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "corvane/core/noncopyable.h"

namespace corvane::thread {

class MessageQueue : private corvane::noncopyable {
 public:
  using Handler = std::function<void(const std::string&)>;
  using Listener = std::function<void(const std::string&)>;

  // A push that finds this many messages waiting warns that the queue is getting full.
  static constexpr std::size_t kFullWarningCount = 200;

  MessageQueue() = default;
  // Drops the waiting messages unhandled.
  virtual ~MessageQueue() = default;

  // Any thread. Queues the message (there is no limit), then tells the listener.
  void Push(std::string message);

  // One consumer thread at a time. Hands every message pushed since the previous call, oldest
  // first, to the handler, outside the locks; the handler may push (that comes in the next batch).
  void Process(const Handler& handler);

  // Replaces the listener; an empty function removes it. The listener runs on the pushing thread
  // under the listener lock, so it must not call SetListener of the same queue.
  void SetListener(Listener listener);

 private:
  std::deque<std::string> incoming_;
  std::deque<std::string> processing_;
  Listener listener_;
  std::mutex queueMutex_;
  std::mutex listenerMutex_;
};

}  // namespace corvane::thread
