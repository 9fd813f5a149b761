#pragma once
// The HTTP transport over libcurl: one CurlStream per request, background transfers on the
// operation queue it was given (not owned), and a map of host overrides applied to every URI.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/network/http/transport.h"
#include "corvane/thread/operation_queue.h"

namespace corvane::network {

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(thread::OperationQueue* queue);
  ~CurlTransport() override;

  bool HasActiveStreams() override;
  std::shared_ptr<TransportStream> OpenStream(const Request& request, const Proxy* proxy) override;
  void CancelStream(TransportStream* stream) override;
  void SetHostOverrides(std::map<std::string, std::string> overrides) override;
  Uri ApplyHostOverride(const Uri& uri) override;

  // Stops every transfer of this transport at its next progress report, those started later at
  // their first one. For an owner shutting down while a post may be waiting on a silent server.
  void AbortTransfers() { aborted_->store(true); }

 private:
  thread::OperationQueue* queue_;
  std::shared_ptr<std::atomic<bool>> aborted_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex streamsMutex_;
  std::vector<std::shared_ptr<TransportStream>> streams_;
  std::mutex overridesMutex_;
  std::unordered_map<std::string, Uri> overrides_;  // origin text to the origin replacing it
};

}  // namespace corvane::network
