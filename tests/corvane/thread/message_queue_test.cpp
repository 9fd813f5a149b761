/*
 * Exercises a queue of strings that several threads may fill and one consumer empties in batches
 * through a handler. The tests push known messages and compare what the handler collected, or what
 * was logged, with the expected texts. A message pushed while a batch is being handled waits for
 * the next Process, so a further call is needed to see it.
 */
#include "corvane/thread/message_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace corvane::thread {
namespace {

using test::LogCapture;

std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i < to; ++i) texts.push_back(std::to_string(i));
  return texts;
}

std::vector<std::string> ProcessAll(MessageQueue& queue) {
  std::vector<std::string> handled;
  queue.Process([&](const std::string& message) { handled.push_back(message); });
  return handled;
}

TEST(MessageQueue, WarnsOnceWhenThe201stMessageArrivesAndHandsAllOverInOrder) {
  LogCapture capture;
  MessageQueue queue;
  // Exactly 200 messages stay silent; the 201st warns, and the 49 after it add nothing.
  for (int i = 0; i < 200; ++i) queue.Push(std::to_string(i));
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Thread"), 0);
  for (int i = 200; i < 250; ++i) queue.Push(std::to_string(i));
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Thread"),
            std::vector<std::string>{"Message queue is getting really full!"});
  EXPECT_EQ(ProcessAll(queue), Numbers(0, 250));
  EXPECT_TRUE(ProcessAll(queue).empty());

  // After the count fell, passing 200 again warns again.
  for (int i = 0; i < 201; ++i) queue.Push("again");
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Thread"), 2);
  EXPECT_EQ(capture.Count(google::GLOG_ERROR, "Thread"), 0);
}

TEST(MessageQueue, MessagePushedByTheHandlerComesInTheNextBatch) {
  MessageQueue queue;
  queue.Push("first");
  std::vector<std::string> handled;
  queue.Process([&](const std::string& message) {
    handled.push_back(message);
    // Pushing has to work while Process is still running, so the handler can't be called under a
    // lock that Push needs.
    if (message == "first") queue.Push("reply");
  });
  EXPECT_EQ(handled, std::vector<std::string>{"first"});
  EXPECT_EQ(ProcessAll(queue), std::vector<std::string>{"reply"});
}

TEST(MessageQueue, UnfinishedBatchIsReportedAndItsRemainderComesFirst) {
  LogCapture capture;
  MessageQueue queue;
  for (const char* text : {"a", "b", "c"}) queue.Push(text);
  EXPECT_THROW(queue.Process([](const std::string& message) {
    // Throwing on "b" leaves "b" itself unhandled. Only "a" counts as done, so the next Process
    // starts with "b" and reaches the newer "d" last.
    if (message == "b") throw std::runtime_error("handler failed");
  }),
               std::runtime_error);
  queue.Push("d");
  EXPECT_EQ(ProcessAll(queue), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "Thread"),
            std::vector<std::string>{"Process message queue is expected to be empty"});
}

TEST(MessageQueue, ListenerHearsOnlyLaterPushesUntilRemoved) {
  MessageQueue queue;
  std::vector<std::string> heard;
  queue.Push("before");
  queue.SetListener([&](const std::string& message) { heard.push_back(message); });
  queue.Push("during");
  // A null listener removes the current one. Listening takes nothing away: "during" is still
  // queued for Process like the others.
  queue.SetListener(nullptr);
  queue.Push("after");
  EXPECT_EQ(heard, std::vector<std::string>{"during"});
  EXPECT_EQ(ProcessAll(queue), (std::vector<std::string>{"before", "during", "after"}));
}

TEST(MessageQueue, ProducersOnSeveralThreadsLoseNothingWhileTheConsumerProcesses) {
  MessageQueue queue;
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  // Written only by the handler on this thread, so it needs no lock.
  std::vector<std::vector<int>> received(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      // A message such as "2:17" names the producer and its count, which lets the handler sort the
      // mixed stream back into one list per producer.
      for (int i = 0; i < kEach; ++i) queue.Push(std::to_string(p) + ":" + std::to_string(i));
    });
  const auto handle = [&](const std::string& message) {
    const auto colon = message.find(':');
    received[std::stoi(message.substr(0, colon))].push_back(std::stoi(message.substr(colon + 1)));
  };
  for (int round = 0; round < 100; ++round) queue.Process(handle);
  for (std::thread& producer : producers) producer.join();
  // The 100 rounds may end before the producers do. After the joins nothing more can arrive, so
  // one last batch takes the rest.
  queue.Process(handle);
  for (int p = 0; p < kProducers; ++p) {
    std::vector<int> expected;
    for (int i = 0; i < kEach; ++i) expected.push_back(i);
    EXPECT_EQ(received[p], expected);  // each producer's messages in its own order
  }
}

}  // namespace
}  // namespace corvane::thread
