#pragma once
// Runs the texts that remote clients send (one JSON data command each, pushed by the data
// server's receive thread into a message queue) as commands on the tree's registry, on the
// message thread and under its own sender identity. Replies leave through the registry.

#include <functional>

#include "corvane/core/noncopyable.h"
#include "corvane/data/caller_id.h"

namespace corvane::thread {
class MessageQueue;
}

namespace corvane::data {

class DataRegistry;

class ClientMessageProcessor : private corvane::noncopyable {
 public:
  explicit ClientMessageProcessor(DataRegistry& registry);
  // Clears the push listener of the watched queue, which it does not own.
  virtual ~ClientMessageProcessor();

  // Watches the queue (a second one replaces the first, with an ERROR); none stops watching.
  void WatchClientMessages(thread::MessageQueue* queue);
  // Message thread: runs every waiting text, oldest first; a text that is no valid command is
  // logged as "Invalid message" and dropped.
  void ProcessClientMessages();

  // Told before each text is handled and after the last one, so that the queue's owner knows
  // whose text the registry answers meanwhile. Empty functions tell nobody.
  void SetMessageHooks(std::function<void()> before_each, std::function<void()> after_all);

  const CallerID& GetCallerID() const { return callerId_; }

 private:
  DataRegistry& registry_;
  thread::MessageQueue* watched_ = nullptr;
  CallerID callerId_;
  std::function<void()> beforeEach_;
  std::function<void()> afterAll_;
};

}  // namespace corvane::data
