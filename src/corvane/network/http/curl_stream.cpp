/*
 * Runs one HTTP request through a libcurl easy handle, either on the calling thread or on an
 * operation queue. ProcessRequest packs what the work needs into a shared CurlOperation, Transfer
 * sets the options and blocks in libcurl, and Complete then reports the end. During the transfer
 * libcurl calls back with header lines, body chunks, upload reads and progress, and each callback
 * locks or checks the weak stream reference first. Response listeners run before the first body
 * chunk, or after the transfer when there was no body; completion listeners run last.
 */
#include "corvane/network/http/curl_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corvane/core/text.h"
#include "corvane/log/log.h"
#include "corvane/network/http/curl_ciphers.h"
#include "corvane/network/http/curl_result.h"
#include "corvane/network/proxy/proxy.h"

namespace corvane::network {
namespace {

// libcurl's process-wide state: set up when the library is loaded, cleaned up at exit.
struct CurlGlobal {
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      CORVANE_LOG(ERROR, log::Network) << "We always expect curl_global_init to succeed";
    }
  }
  ~CurlGlobal() { curl_global_cleanup(); }
};
const CurlGlobal curlGlobal;

constexpr char kBlanks[] = " \t\f\v\n\r";

// Gives null after logging when libcurl passed no operation; each callback then returns the value
// that makes libcurl stop.
CurlOperation* GetOperation(void* user, const char* missingText) {
  auto* operation = static_cast<CurlOperation*>(user);
  if (!operation) CORVANE_LOG(ERROR, log::Network) << missingText;
  return operation;
}

constexpr char kNoOperationForData[] =
    "The CurlOperation.on_data() callback requires a valid curl operation pointer";

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlStream::CurlStream(thread::OperationQueue* queue, Request request, const Proxy* proxy,
                       std::shared_ptr<const std::atomic<bool>> aborted)
    : queue_(queue), request_(std::move(request)), proxy_(proxy), aborted_(std::move(aborted)) {}

CurlStream::~CurlStream() {
  // The queue is the owner thread's; a stream released inside one of its own callbacks (on the
  // worker) is stopped by the callbacks seeing it gone.
  const thread::OperationHandle handle = operationHandle_.load();
  // Handle 0 means that nothing was queued or that Complete has already run.
  if (handle != 0 && queue_ && std::this_thread::get_id() == ownerThread_)
    queue_->AbortOperation(handle);
}

void CurlStream::AddResponseListener(ResponseListener listener) {
  responseListeners_.push_back(std::move(listener));
}

void CurlStream::AddDataListener(DataListener listener) {
  dataListeners_.push_back(std::move(listener));
}

void CurlStream::AddCompletionListener(ResponseListener listener) {
  completionListeners_.push_back(std::move(listener));
}

// The URL, proxy and method are copied and the curl handle is shared, so the work can outlive the
// stream. The queued functions capture the operation, not the stream, and so don't keep it alive.
// A synchronous run never sets the operation handle, so IsOpen stays false during it.
void CurlStream::ProcessRequest(bool synchronous) {
  handle_.reset(curl_easy_init(), &curl_easy_cleanup);
  auto operation = std::make_shared<CurlOperation>();
  operation->stream = weak_from_this();
  operation->aborted = aborted_;
  operation->handle = handle_;
  operation->url = request_.uri.ToString();
  operation->proxy = proxy_ ? proxy_->GetProxyForUrl(operation->url) : std::string();
  operation->method = GetMethodName(request_.method);
  if (synchronous) {
    Transfer(operation);
    Complete(operation);
    return;
  }
  if (!queue_) return;
  ownerThread_ = std::this_thread::get_id();
  operationHandle_ = queue_->AddOperation([operation](thread::Operation&) { Transfer(operation); },
                                          [operation](thread::Operation&) { Complete(operation); });
}

void CurlStream::Transfer(const std::shared_ptr<CurlOperation>& operation) {
  CURL* curl = operation->handle.get();
  if (!curl) {
    // ApplyCurlResult later turns this code into TRANSFER_FAILED.
    operation->result = CURLE_FAILED_INIT;
  } else {
    // Declared outside the block below because libcurl keeps only the pointer to the list: it must
    // live until curl_easy_perform returns.
    std::unique_ptr<curl_slist, HeaderListFree> headerList;
    {
      // Held only while the options are set, so that dropping the owner during the transfer
      // destroys the stream.
      std::shared_ptr<CurlStream> stream = operation->stream.lock();
      // Null when the stream is already gone; the transfer then starts without the request's own
      // options and is stopped by the callbacks.
      const Request* request = stream ? &stream->request_ : nullptr;
      curl_easy_setopt(curl, CURLOPT_URL, operation->url.c_str());
      // Always set, so that libcurl's own reading of the environment never overrides the resolver
      // ("" is a direct connection).
      if (!operation->proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
      curl_easy_setopt(curl, CURLOPT_PROXY, operation->proxy.c_str());
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
      if (request) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request->totalTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request->connectTimeoutMs));
      }
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, operation->method.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlStream::OnData);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, operation.get());
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlStream::OnHeader);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, operation.get());
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlStream::OnProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, operation.get());
      // libcurl leaves progress reports off by default. Without them, an abort or a dropped stream
      // would go unnoticed while no data arrives.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      // Keeps libcurl from using signals for its time-outs, which is unsuitable when transfers run
      // on several threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      // Sets the lowest version accepted, not the only one.
      curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
      const std::string& ciphers = GetProcessCipherList();
      if (!ciphers.empty()) curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
      if (request) {
        switch (request->method) {
          case Request::GET:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
          case Request::HEAD:
            // A custom "HEAD" alone makes libcurl wait for a body until the time-out.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            break;
          case Request::POST:
            // The size must come before COPYPOSTFIELDS, which copies that many bytes at once;
            // without it libcurl would look for a terminating zero that a byte vector doesn't
            // have. The copy also lets the stream go away during the transfer.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request->body.data());
            break;
          case Request::PUT:
            // OnRead continues from this offset, so a new run must start at the first byte.
            stream->uploaded_ = 0;
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE, static_cast<long>(request->body.size()));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CurlStream::OnRead);
            curl_easy_setopt(curl, CURLOPT_READDATA, operation.get());
            break;
          default:
            break;
        }
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request->headers) {
          // A failed append returns null and leaves the old list intact. Keeping the result apart
          // preserves the old pointer, so the headers gathered so far are still sent and freed.
          curl_slist* longer = curl_slist_append(list, (name + ": " + value).c_str());
          if (!longer) break;
          list = longer;
        }
        headerList.reset(list);
      }
      if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    }
    operation->result = curl_easy_perform(curl);
    // The stream may hold the handle longer than this function runs, so the pointer is cleared
    // before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  }
  std::shared_ptr<CurlStream> stream = operation->stream.lock();
  if (!stream) return;
  long status = 0;
  if (curl) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  stream->response_.status = static_cast<std::int32_t>(status);
  // Still set when no body chunk followed the headers, as with HEAD: OnData never ran, so the
  // response listeners are called here. The status was stored just above, hence the null handle.
  if (operation->headersPending) {
    stream->RunResponseListeners(nullptr);
    operation->headersPending = false;
  }
  // Comes after the response listeners because it may zero the status they are meant to see.
  ApplyCurlResult(operation->result, stream->request_.uri.host, stream->response_);
}

void CurlStream::Complete(const std::shared_ptr<CurlOperation>& operation) {
  std::shared_ptr<CurlStream> stream = operation->stream.lock();
  if (!stream) return;
  Response& response = stream->response_;
  // A 404 with no earlier error becomes HTTP_ERROR, while 399 does not; an error set by
  // ApplyCurlResult is kept.
  if (response.status > 399 && response.error == Response::NONE)
    response.error = Response::HTTP_ERROR;
  // Cleared before the listeners run, so IsOpen is false inside them and releasing the stream
  // there aborts nothing.
  stream->operationHandle_ = 0;
  // A copy, so a listener may add another without disturbing the loop; the added one is not called
  // in this round.
  const std::vector<ResponseListener> listeners = stream->completionListeners_;
  for (const ResponseListener& listener : listeners) listener(response);
}

// Pass the curl handle during a transfer to read the status first; null uses the status already
// stored.
void CurlStream::RunResponseListeners(CURL* handle) {
  if (handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<std::int32_t>(status);
  }
  for (const ResponseListener& listener : responseListeners_) listener(response_);
}

// libcurl treats a return value other than the given length as a write error, so 0 for a nonempty
// chunk ends the transfer.
std::size_t CurlStream::OnData(char* data, std::size_t size, std::size_t count, void* user) {
  CurlOperation* operation = GetOperation(user, kNoOperationForData);
  if (!operation) return 0;
  std::shared_ptr<CurlStream> stream = operation->stream.lock();
  if (!stream) return 0;
  // True for the first chunk after a header line, so listeners learn the status and headers before
  // the data.
  if (operation->headersPending) {
    stream->RunResponseListeners(operation->handle.get());
    operation->headersPending = false;
  }
  const std::size_t length = size * count;
  const std::vector<std::uint8_t> chunk(data, data + length);
  for (const DataListener& listener : stream->dataListeners_) listener(chunk);
  return length;
}

std::size_t CurlStream::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  CurlOperation* operation = GetOperation(user, kNoOperationForData);
  if (!operation) return 0;
  std::shared_ptr<CurlStream> stream = operation->stream.lock();
  if (!stream) return 0;
  const std::size_t length = size * count;
  // The status line "HTTP/1.1 200 OK" and the closing blank line have no colon and are not stored,
  // yet their length is still returned so that the transfer goes on.
  if (ParseHeaderLine(std::string(data, length), stream->response_.headers))
    operation->headersPending = true;
  return length;
}

// A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK.
int CurlStream::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  CurlOperation* operation = GetOperation(
      user, "The CurlOperation.on_progress() callback requires a valid curl operation pointer");
  if (!operation) return 1;
  // Asks without taking a reference: the owner may be dropping the stream at this moment.
  if (operation->aborted && operation->aborted->load()) return 1;
  return operation->stream.expired() ? 1 : 0;
}

std::size_t CurlStream::OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  CurlOperation* operation =
      GetOperation(user, "The CurlOperation.read_callback requires a valid curl operation pointer");
  if (!operation) return CURL_READFUNC_ABORT;
  std::shared_ptr<CurlStream> stream = operation->stream.lock();
  if (!stream) return CURL_READFUNC_ABORT;
  const std::vector<std::uint8_t>& body = stream->request_.body;
  // A 10-byte body read through a 4-byte buffer goes out as 4, 4 and 2 bytes; the next call
  // returns 0, which tells libcurl that the upload is over.
  const std::size_t remaining = body.size() - std::min(stream->uploaded_, body.size());
  const std::size_t length = std::min(remaining, size * count);
  if (length > 0) std::memcpy(buffer, body.data() + stream->uploaded_, length);
  stream->uploaded_ += length;
  return length;
}

bool CurlStream::ParseHeaderLine(const std::string& line, HeaderMap& headers) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  if (line.find_first_not_of(kBlanks) == colon) return false;
  headers.emplace(TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1)));
  return true;
}

}  // namespace corvane::network
