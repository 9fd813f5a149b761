/*
 * Translates the outcome of a finished transfer into the response's error and status, and logs it
 * at a level that fits the cause. The status read from libcurl goes into the log text before a
 * failure clears it. Some codes leave the response exactly as it was, so the caller still sees the
 * server's status.
 */
#include "corvane/network/http/curl_result.h"

#include <curl/curl.h>

#include "corvane/log/log.h"

namespace corvane::network {
namespace {

// Zeroing the status keeps a failed transfer from also showing an HTTP status it received before
// it broke off.
void Fail(Response& response, Response::Error error) {
  response.error = error;
  response.status = 0;
}

}  // namespace

void ApplyCurlResult(int curlCode, const std::string& host, Response& response) {
  const auto code = static_cast<CURLcode>(curlCode);
  const std::string errorText = curl_easy_strerror(code);
  const std::int32_t status = response.status;
  switch (code) {
    case CURLE_OK:
    // A transfer stopped by the progress callback ends here: nothing is logged and no error is
    // set.
    case CURLE_ABORTED_BY_CALLBACK:
      return;
    case CURLE_UNSUPPORTED_PROTOCOL:
      CORVANE_LOG(WARNING, log::Network) << "Curl unsupported protocol error (response code "
                                         << status << "): '" << errorText << "'";
      Fail(response, Response::TRANSFER_FAILED);
      return;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      CORVANE_LOG(WARNING, log::Network)
          << "Can't resolve host/proxy address for remote host '" << host << "'";
      Fail(response, Response::TRANSFER_FAILED);
      return;
    case CURLE_OPERATION_TIMEDOUT:
      CORVANE_LOG(WARNING, log::Network)
          << "Request timed out (response code " << status << "): '" << errorText << "'";
      Fail(response, Response::TIMED_OUT);
      return;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_SHUTDOWN_FAILED:
      CORVANE_LOG(WARNING, log::Network) << "SSL failure: '" << errorText << "'";
      Fail(response, Response::TRANSFER_FAILED);
      return;
    case CURLE_GOT_NOTHING:
      // The status stays and no error is set in either case; only the warning depends on the
      // range. A 204 passes silently, while 0 or 404 is logged.
      if (status < 100 || status > 399) {
        CORVANE_LOG(WARNING, log::Network)
            << "No response from server (response code " << status << "): '" << errorText << "'";
      }
      return;
    // Codes without a case of their own are logged as ERROR, not WARNING; a handle that could not
    // be created arrives here too.
    default:
      CORVANE_LOG(ERROR, log::Network) << "Failed to process curl request (response code " << status
                                       << "): '" << errorText << "'";
      Fail(response, Response::TRANSFER_FAILED);
      return;
  }
}

}  // namespace corvane::network
