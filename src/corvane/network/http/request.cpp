/*
 * Builds a POST from text and turns a method value into the word used for it.
 */
#include "corvane/network/http/request.h"

#include <utility>

#include "corvane/log/log.h"

namespace corvane::network {

// Copies the text byte for byte, embedded zeros included and no terminator added; the timeouts
// keep their defaults.
Request::Request(Uri uri_, HeaderMap headers_, const std::string& body_)
    : method(POST),
      uri(std::move(uri_)),
      headers(std::move(headers_)),
      body(body_.begin(), body_.end()) {}

std::string GetMethodName(Request::Method method) {
  switch (method) {
    case Request::OPTIONS:
      return "OPTIONS";
    case Request::GET:
      return "GET";
    case Request::HEAD:
      return "HEAD";
    case Request::POST:
      return "POST";
    case Request::PUT:
      return "PUT";
    case Request::DELETE:
      return "DELETE";
    case Request::TRACE:
      return "TRACE";
    case Request::CONNECT:
      return "CONNECT";
  }
  // Reached only by a number outside the enumerators, such as one cast to Method.
  CORVANE_LOG(ERROR, log::Network) << "A request has an unknown method";
  return "GET";
}

}  // namespace corvane::network
