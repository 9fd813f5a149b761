#pragma once
// How the result code of a libcurl transfer shows in its response: the error, whether the status
// stays, and the line logged. Warnings name the host only, never a body, header or query.

#include <string>

#include "corvane/network/http/request.h"

namespace corvane::network {

// Applies libcurl's result code to a response whose status has been read; host is the request
// URI's host.
void ApplyCurlResult(int curlCode, const std::string& host, Response& response);

}  // namespace corvane::network
