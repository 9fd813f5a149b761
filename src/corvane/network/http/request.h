#pragma once
// One HTTP request and the result of its transfer.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvane/core/uri.h"

namespace corvane::network {

using HeaderMap = std::map<std::string, std::string>;  // sorted by name, one value per name

struct Request {
  enum Method : std::int32_t {
    OPTIONS = 0,
    GET = 1,
    HEAD = 2,
    POST = 3,
    PUT = 4,
    DELETE = 5,
    TRACE = 6,
    CONNECT = 7
  };

  Request() = default;
  // A POST of the text's bytes.
  Request(Uri uri, HeaderMap headers, const std::string& body);

  Method method = GET;
  Uri uri;
  HeaderMap headers;
  std::vector<std::uint8_t> body;
  std::uint32_t totalTimeoutMs = 30000;
  std::uint32_t connectTimeoutMs = 10000;
};

struct Response {
  enum Error : std::int32_t { NONE = 0, TRANSFER_FAILED = 1, HTTP_ERROR = 2, TIMED_OUT = 3 };

  std::int32_t status = 0;  // of the last response; 0 when none came or the transfer failed
  Error error = NONE;
  HeaderMap headers;               // the first value of each name
  std::vector<std::uint8_t> body;  // stays empty: body bytes go to the data listeners
};

// "GET", "POST" and so on; an unknown method is logged and gives "GET".
std::string GetMethodName(Request::Method method);

}  // namespace corvane::network
