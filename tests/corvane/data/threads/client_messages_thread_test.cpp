// The data server's receive thread pushes client texts while the message thread drains them.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../group_tree_fixture.h"
#include "corvane/data/client_message_processor.h"

namespace corvane::data::test {
namespace {

TEST_F(GroupTree, ClientTextsFromAnotherThreadRunInTheOrderTheyArrived) {
  Pad* pad = palette->AddChildGroup(MakePad());
  DataValue<double>* start = pad->GetChildGroup<Slice>()->start;
  // This thread reads the list without a lock, which relies on the callback running inside
  // ProcessClientMessages on this same thread.
  std::vector<double> seen;
  DataValue<double>::Handles handles;
  start->AddCallback(
      handles, [&](const double& v) { seen.push_back(v); }, nullptr);
  // Drops whatever was reported while the callback was being added, so that only client texts
  // count.
  seen.clear();

  thread::MessageQueue incoming;
  ClientMessageProcessor processor(registry);
  processor.WatchClientMessages(&incoming);
  constexpr int kTexts = 500;
  std::thread receiver([&] {
    // Counting from 1 makes each text change the value, which starts at 0.0.
    for (int i = 1; i <= kTexts; ++i) {
      incoming.Push(
          R"({"name":"SetData","endpoint":"palette.pad.slice.Start","parameters":{"data":)" +
          std::to_string(i) + "}}");
    }
  });
  while (seen.size() < static_cast<std::size_t>(kTexts)) {
    processor.ProcessClientMessages();
    std::this_thread::yield();
  }
  receiver.join();
  // One more pass after the receiver has ended would bring out a surplus message, which the exact
  // size check then catches.
  processor.ProcessClientMessages();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTexts));
  for (int i = 0; i < kTexts; ++i) EXPECT_EQ(seen[i], i + 1.0);
  processor.WatchClientMessages(nullptr);
  handles.clear();
}

}  // namespace
}  // namespace corvane::data::test
