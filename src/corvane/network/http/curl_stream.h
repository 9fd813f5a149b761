#pragma once
// One libcurl easy transfer of one request. The stream must be owned by a shared pointer: queued
// work and libcurl's callbacks hold only weak references, so dropping the last owner stops the
// transfer at its next callback and no listener runs after that.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/network/http/transport.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::network {

class CurlStream;

// What every libcurl callback of one transfer receives; shared by the stream and its queued work.
struct CurlOperation {
  std::weak_ptr<CurlStream> stream;
  std::shared_ptr<const std::atomic<bool>> aborted;
  std::shared_ptr<CURL> handle;
  std::string url;
  std::string proxy;
  std::string method;
  CURLcode result = CURLE_OK;
  bool headersPending = false;
};

class CurlStream final : public TransportStream, public std::enable_shared_from_this<CurlStream> {
 public:
  // aborted, when given, stops the transfer at its next progress report once it is true.
  CurlStream(thread::OperationQueue* queue, Request request, const Proxy* proxy,
             std::shared_ptr<const std::atomic<bool>> aborted = nullptr);
  // Aborts a queued or running background transfer.
  ~CurlStream() override;

  bool IsOpen() override { return operationHandle_.load() != 0; }
  void AddResponseListener(ResponseListener listener) override;
  void AddDataListener(DataListener listener) override;
  void AddCompletionListener(ResponseListener listener) override;
  void ProcessRequestAsync() override { ProcessRequest(false); }
  void ProcessRequestSync() override { ProcessRequest(true); }

  void ProcessRequest(bool synchronous);

  const Request& GetRequest() const { return request_; }

  // libcurl's callbacks; user is the CurlOperation.
  static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user);

  // Stores a "name: value" line (trimmed; the first value of a name wins). False for a line that
  // has no name-value form: no colon, or a colon as its first non-blank character.
  static bool ParseHeaderLine(const std::string& line, HeaderMap& headers);

 private:
  static void Transfer(const std::shared_ptr<CurlOperation>& operation);
  static void Complete(const std::shared_ptr<CurlOperation>& operation);
  void RunResponseListeners(CURL* handle);

  thread::OperationQueue* queue_;
  Request request_;
  const Proxy* proxy_;
  std::shared_ptr<const std::atomic<bool>> aborted_;
  std::shared_ptr<CURL> handle_;
  Response response_;
  std::atomic<thread::OperationHandle> operationHandle_{0};
  std::thread::id ownerThread_;
  std::size_t uploaded_ = 0;
  std::vector<ResponseListener> responseListeners_;
  std::vector<DataListener> dataListeners_;
  std::vector<ResponseListener> completionListeners_;
};

}  // namespace corvane::network
