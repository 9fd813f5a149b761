#include "corvane/thread/message_queue.h"

#include <iterator>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::thread {

void MessageQueue::Push(std::string message) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (incoming_.size() == kFullWarningCount)
      CORVANE_LOG(WARNING, log::Thread) << "Message queue is getting really full!";
    incoming_.push_back(message);
  }
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_) listener_(message);
}

void MessageQueue::Process(const Handler& handler) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (processing_.empty()) {
      processing_.swap(incoming_);
    } else {
      // A batch was left unfinished (its handler threw, or Process was re-entered). Its remainder
      // is older than anything pushed since, so it is handed over first.
      CORVANE_LOG(ERROR, log::Thread) << "Process message queue is expected to be empty";
      processing_.insert(processing_.end(), std::make_move_iterator(incoming_.begin()),
                         std::make_move_iterator(incoming_.end()));
      incoming_.clear();
    }
  }
  while (!processing_.empty()) {
    handler(processing_.front());
    processing_.pop_front();
  }
}

void MessageQueue::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = std::move(listener);
}

}  // namespace corvane::thread
