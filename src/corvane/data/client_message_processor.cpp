/*
 * Turns the texts waiting in a watched message queue into commands and hands the valid ones to the
 * registry under this object's own sender identity. A queue has to be set before processing does
 * anything. The queue is borrowed: passing null, or destroying this object, clears its listener.
 */
#include "corvane/data/client_message_processor.h"

#include <string>
#include <utility>

#include "corvane/data/data_command.h"
#include "corvane/data/data_registry.h"
#include "corvane/log/log.h"
#include "corvane/thread/message_queue.h"

namespace corvane::data {

ClientMessageProcessor::ClientMessageProcessor(DataRegistry& registry) : registry_(registry) {}

ClientMessageProcessor::~ClientMessageProcessor() {
  if (watched_ != nullptr) watched_->SetListener({});
}

void ClientMessageProcessor::WatchClientMessages(thread::MessageQueue* queue) {
  if (queue == nullptr) {
    if (watched_ != nullptr) watched_->SetListener({});
    watched_ = nullptr;
    return;
  }
  if (watched_ != nullptr) {
    CORVANE_LOG(ERROR, log::Data) << "Client message list to watch already set!";
  }
  watched_ = queue;
}

void ClientMessageProcessor::ProcessClientMessages() {
  if (watched_ == nullptr) return;
  watched_->Process([this](const std::string& text) {
    if (beforeEach_) beforeEach_();
    const DataCommand command(text);
    if (!command.IsValid()) {
      CORVANE_LOG(ERROR, log::Data) << "Invalid message";
      // Leaves only the handler of this text. The before-each hook has already run for it, and the
      // after-all hook still follows, as it does when no text was waiting.
      return;
    }
    registry_.ProcessCommand(command, callerId_);
  });
  if (afterAll_) afterAll_();
}

void ClientMessageProcessor::SetMessageHooks(std::function<void()> before_each,
                                             std::function<void()> after_all) {
  beforeEach_ = std::move(before_each);
  afterAll_ = std::move(after_all);
}

}  // namespace corvane::data
