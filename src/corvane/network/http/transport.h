#pragma once
// The HTTP transport's interfaces: a transport opens one stream per request; a stream runs its
// transfer on the calling thread or as a background operation and reports to its listeners.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/uri.h"
#include "corvane/network/http/request.h"

namespace corvane::network {

class Proxy;

using ResponseListener = std::function<void(Response&)>;
using DataListener = std::function<void(const std::vector<std::uint8_t>&)>;

class TransportStream {
 public:
  virtual ~TransportStream() = default;
  // From the start of a background transfer until its completion has run.
  virtual bool IsOpen() = 0;
  // Listeners are added before the transfer starts and run in the order they were added.
  virtual void AddResponseListener(ResponseListener listener) = 0;
  virtual void AddDataListener(DataListener listener) = 0;
  virtual void AddCompletionListener(ResponseListener listener) = 0;
  virtual void ProcessRequestAsync() = 0;
  virtual void ProcessRequestSync() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool HasActiveStreams() = 0;
  // The stream of a request, its URI after the host overrides.
  virtual std::shared_ptr<TransportStream> OpenStream(const Request& request,
                                                      const Proxy* proxy) = 0;
  // Drops the transport's reference; a transfer in progress is not stopped.
  virtual void CancelStream(TransportStream* stream) = 0;
  // Origin to origin ("http://collect.test:80" to "http://127.0.0.1:8080"); a text without a
  // scheme is read as if "://" stood in front of it.
  virtual void SetHostOverrides(std::map<std::string, std::string> overrides) = 0;
  virtual Uri ApplyHostOverride(const Uri& uri) = 0;
};

}  // namespace corvane::network
