#pragma once
// The HTTP client a user owns: a transport and the system proxy resolver; and the caller's handle
// on one stream, which cancels the stream when it goes.

#include <memory>

#include "corvane/core/noncopyable.h"
#include "corvane/network/http/transport.h"
#include "corvane/network/proxy/proxy.h"

namespace corvane::network {

class HttpClient : private corvane::noncopyable {
 public:
  explicit HttpClient(std::unique_ptr<Transport> transport);
  // The proxy resolver goes first, then the transport.
  ~HttpClient();

  Transport* GetTransport() const { return transport_.get(); }
  const Proxy* GetProxy() const { return proxy_.get(); }

 private:
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Proxy> proxy_;
};

class StreamHandle : private corvane::noncopyable {
 public:
  StreamHandle(const Request& request, const Proxy* proxy, Transport* transport);
  // Cancels the stream when it still exists.
  ~StreamHandle();

  // Forwarded while the stream exists; otherwise nothing happens.
  void AddDataListener(DataListener listener);
  void AddCompletionListener(ResponseListener listener);
  // Runs the transfer on the calling thread; its listeners have run when this returns.
  void Start();

 private:
  Transport* transport_;
  std::weak_ptr<TransportStream> stream_;
};

}  // namespace corvane::network
