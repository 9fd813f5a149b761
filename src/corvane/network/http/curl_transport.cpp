/*
 * Creates streams for requests and keeps a shared reference to each until it is cancelled or the
 * transport is destroyed. Before a stream is made, its address may be redirected by the host
 * override table. The stream list and the table have a mutex each, and streams are released
 * outside the list's lock.
 */
#include "corvane/network/http/curl_transport.h"

#include <algorithm>
#include <utility>

#include "corvane/core/text.h"
#include "corvane/log/log.h"
#include "corvane/network/http/curl_stream.h"

namespace corvane::network {

CurlTransport::CurlTransport(thread::OperationQueue* queue) : queue_(queue) {}

CurlTransport::~CurlTransport() {
  // Declared outside the locked block, so the transport's references are dropped after the mutex
  // is released.
  std::vector<std::shared_ptr<TransportStream>> streams;
  {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    streams.swap(streams_);
  }
}

bool CurlTransport::HasActiveStreams() {
  std::lock_guard<std::mutex> lock(streamsMutex_);
  // Finished streams stay in the list until cancelled, so a nonempty list alone does not mean
  // activity.
  return std::any_of(
      streams_.begin(), streams_.end(),
      [](const std::shared_ptr<TransportStream>& stream) { return stream->IsOpen(); });
}

// The stream is returned unstarted, leaving the caller to add listeners first. It shares the
// transport's abort flag.
std::shared_ptr<TransportStream> CurlTransport::OpenStream(const Request& request,
                                                           const Proxy* proxy) {
  Request copy = request;
  copy.uri = ApplyHostOverride(request.uri);
  auto stream = std::make_shared<CurlStream>(queue_, std::move(copy), proxy, aborted_);
  std::lock_guard<std::mutex> lock(streamsMutex_);
  streams_.push_back(stream);
  return stream;
}

// The pointer is only compared, never followed, so an unknown one just leads to the warning.
void CurlTransport::CancelStream(TransportStream* stream) {
  std::shared_ptr<TransportStream> released;  // destroyed after the mutex is let go
  {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    const auto found = std::find_if(
        streams_.begin(), streams_.end(),
        [stream](const std::shared_ptr<TransportStream>& s) { return s.get() == stream; });
    if (found != streams_.end()) {
      released = std::move(*found);
      streams_.erase(found);
    }
  }
  if (!released) {
    CORVANE_LOG(WARNING, log::Network)
        << "Stream was cancelled when there was no active stream instance, likely because "
        << "it's been destroyed twice";
  }
}

void CurlTransport::SetHostOverrides(std::map<std::string, std::string> overrides) {
  std::lock_guard<std::mutex> lock(overridesMutex_);
  for (const auto& [from, to] : overrides) {
    // Entries are merged: a repeated source replaces its target and the others stay. The key has
    // the form that ApplyHostOverride looks up.
    overrides_[Uri::FromHostOverride(from).GetSchemeAndAuthority()] = Uri::FromHostOverride(to);
  }
}

// Empty parts of the target keep the request's own: a target with only the host "Example.Test"
// changes the host to "example.test" and leaves scheme and port alone.
Uri CurlTransport::ApplyHostOverride(const Uri& uri) {
  Uri result = uri;
  std::lock_guard<std::mutex> lock(overridesMutex_);
  const auto found = overrides_.find(uri.GetSchemeAndAuthority());
  if (found == overrides_.end()) return result;
  const Uri& target = found->second;
  if (!target.scheme.empty()) {
    result.scheme = target.scheme;
    ToLower(result.scheme);
  }
  if (!target.host.empty()) {
    result.host = target.host;
    ToLower(result.host);
  }
  if (!target.port.empty()) result.port = target.port;
  return result;
}

}  // namespace corvane::network
