// Background transfers on the operation queue, and several transfers on real threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "corvane/network/http/curl_stream.h"
#include "corvane/thread/operation_queue.h"
#include "http_test_support.h"

namespace corvane::network::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs transfers away from the calling thread in two ways: through the operation queue, and on
// plain threads that share one transport with no queue. On the queue side the test has to flush to
// receive a completion, so FlushUntil alternates a flush with a check of the caller's condition
// until it holds or time runs out. The queue is a fixture member while each transport is local to
// a test, so a transport is gone before the queue it points to.
class CurlAsyncTest : public ScriptedServerTest {
 protected:
  // Flushes the completions until done() or the time is up.
  template <typename Done>
  bool FlushUntil(Done done, std::chrono::milliseconds limit) {
    // The deadline is tested before the first pass, so a limit of zero returns false without a
    // single flush.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      queue_.Flush();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  thread::OperationQueue queue_{thread::OperationQueue::Settings{}, "OperationQueue"};
};

TEST_F(CurlAsyncTest, CompletionRunsOnTheOwnersThreadAfterTheWork) {
  CurlTransport transport(&queue_);
  std::shared_ptr<TransportStream> stream =
      transport.OpenStream(MakeRequest(Request::GET, server_->port(), "/status/200"), nullptr);
  // Only the completion's thread is pinned by this test; an atomic counter works whichever thread
  // calls the response listener.
  std::atomic<int> responses{0};
  std::string data;
  std::thread::id completionThread;
  Response seen;
  stream->AddResponseListener([&](Response& response) {
    EXPECT_EQ(response.status, 200);
    ++responses;
  });
  stream->AddDataListener(
      [&](const std::vector<std::uint8_t>& chunk) { data.append(chunk.begin(), chunk.end()); });
  stream->AddCompletionListener([&](Response& response) {
    completionThread = std::this_thread::get_id();
    seen = response;
  });
  EXPECT_FALSE(stream->IsOpen());
  // No flush happens between this call and the two checks after it, so a completion that runs on
  // this thread cannot have closed the stream yet, however fast the server is.
  stream->ProcessRequestAsync();
  EXPECT_TRUE(stream->IsOpen());
  EXPECT_TRUE(transport.HasActiveStreams());
  ASSERT_TRUE(FlushUntil([&] { return !stream->IsOpen(); }, std::chrono::seconds(10)));
  EXPECT_EQ(completionThread, std::this_thread::get_id());
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.error, Response::NONE);
  EXPECT_EQ(responses.load(), 1);
  EXPECT_EQ(data, "status 200");
  EXPECT_FALSE(transport.HasActiveStreams());
}

TEST_F(CurlAsyncTest, DroppingTheOnlyOwnerMidTransferRunsNoListener) {
  CurlTransport transport(&queue_);
  // Declared outside the block, because the listeners hold a reference to it and the worker may
  // still be busy when the block ends.
  std::atomic<int> calls{0};
  {
    std::shared_ptr<TransportStream> stream =
        transport.OpenStream(MakeRequest(Request::GET, server_->port(), "/sleep/1500"), nullptr);
    stream->AddResponseListener([&](Response&) { ++calls; });
    stream->AddDataListener([&](const std::vector<std::uint8_t>&) { ++calls; });
    stream->AddCompletionListener([&](Response&) { ++calls; });
    stream->ProcessRequestAsync();
    transport.CancelStream(stream.get());  // the caller's reference is now the only one
    // Lets the transfer get under way; 200 ms is well short of the 1500 in the path, so the stream
    // is dropped before the answer is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The queue has one worker: a marker queued now runs once the aborted transfer has let go.
  std::atomic<bool> markerRan{false};
  queue_.AddOperation([&](thread::Operation&) { markerRan = true; }, [](thread::Operation&) {});
  ASSERT_TRUE(FlushUntil([&] { return markerRan.load(); }, std::chrono::seconds(10)));
  // The condition never holds, so this flushes for the full 100 ms and a late completion would
  // still be delivered and counted before the check.
  FlushUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(CurlAsyncTest, TransfersOnSeveralThreadsAtOnce) {
  CurlTransport transport(nullptr);
  constexpr int kThreads = 4;
  constexpr int kTransfers = 5;
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop changes t while threads start, so each thread takes its own copy; what is captured
    // by reference outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTransfers; ++i) {
        Request request = MakeRequest(Request::POST, server_->port(), "/echo");
        // Each body is unique, such as "thread=2&i=3", so finding it in the answer shows that the
        // thread got its own echo and not another thread's.
        const std::string body = "thread=" + std::to_string(t) + "&i=" + std::to_string(i);
        request.body.assign(body.begin(), body.end());
        request.headers = {{"X-Thread", std::to_string(t)}};
        TransferResult result = RunTransfer(transport, request);
        if (result.response.status == 200 && result.data.find(body) != std::string::npos)
          ++delivered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(delivered.load(), kThreads * kTransfers);
  EXPECT_FALSE(transport.HasActiveStreams());
}

}  // namespace
}  // namespace corvane::network::test
