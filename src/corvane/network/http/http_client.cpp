/*
 * Joins a caller's handle to a stream the transport opened for it. The handle keeps a weak
 * reference, so it never keeps the stream alive by itself, and each call first locks that
 * reference. Listeners have to be added before Start, which blocks for the whole transfer.
 */
#include "corvane/network/http/http_client.h"

#include <utility>

#include "corvane/log/log.h"

namespace corvane::network {

HttpClient::HttpClient(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), proxy_(std::make_unique<Proxy>()) {}

HttpClient::~HttpClient() {
  proxy_.reset();
  transport_.reset();
}

StreamHandle::StreamHandle(const Request& request, const Proxy* proxy, Transport* transport)
    : transport_(transport) {
  if (transport_) stream_ = transport_->OpenStream(request, proxy);
}

StreamHandle::~StreamHandle() {
  if (std::shared_ptr<TransportStream> stream = stream_.lock()) {
    TransportStream* raw = stream.get();
    // Given up before the cancel, so that the handle's own reference does not outlive the
    // transport's.
    stream.reset();
    transport_->CancelStream(raw);
  }
}

void StreamHandle::AddDataListener(DataListener listener) {
  if (std::shared_ptr<TransportStream> stream = stream_.lock())
    stream->AddDataListener(std::move(listener));
}

void StreamHandle::AddCompletionListener(ResponseListener listener) {
  if (std::shared_ptr<TransportStream> stream = stream_.lock())
    stream->AddCompletionListener(std::move(listener));
}

void StreamHandle::Start() {
  // The locked reference keeps the stream alive until the transfer returns, even if the transport
  // drops its own meanwhile.
  if (std::shared_ptr<TransportStream> stream = stream_.lock()) {
    stream->ProcessRequestSync();
  } else {
    CORVANE_LOG(WARNING, log::Network) << "A stream with no transport was opened";
  }
}

}  // namespace corvane::network
