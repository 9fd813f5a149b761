#pragma once
// What the transfer tests share: the scripted server, one synchronous transfer with everything
// its listeners saw, and the JSON record the server echoes.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/network/http/curl_transport.h"
#include "corvane/network/http/http_client.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::network::test {

// A test suite sharing one scripted server.
class ScriptedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new corvane::test::LoopbackServer("http_server.py", {"--lifetime", "120"});
    ASSERT_TRUE(server_->running());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline corvane::test::LoopbackServer* server_ = nullptr;
};

struct TransferResult {
  Response response;  // as the completion listener saw it
  std::string data;   // every chunk the data listeners saw
  int responseCalls = 0;
  int completionCalls = 0;
};

// Runs one request on the calling thread through a StreamHandle.
inline TransferResult RunTransfer(Transport& transport, const Request& request,
                                  const Proxy* proxy = nullptr) {
  TransferResult result;
  std::shared_ptr<TransportStream> stream = transport.OpenStream(request, proxy);
  stream->AddResponseListener([&result](Response&) { ++result.responseCalls; });
  stream->AddDataListener([&result](const std::vector<std::uint8_t>& chunk) {
    result.data.append(chunk.begin(), chunk.end());
  });
  stream->AddCompletionListener([&result](Response& response) {
    ++result.completionCalls;
    result.response = response;
  });
  stream->ProcessRequestSync();
  transport.CancelStream(stream.get());
  return result;
}

inline Request MakeRequest(Request::Method method, int port, const std::string& path) {
  Request request;
  request.method = method;
  request.uri = Uri("http", "127.0.0.1", std::to_string(port), path);
  return request;
}

// The (name, value) pairs of the echoed request's headers, in the order they were sent.
inline std::vector<std::pair<std::string, std::string>> EchoedHeaders(
    const rapidjson::Document& echo) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& pair : echo["headers"].GetArray())
    headers.emplace_back(pair[0].GetString(), pair[1].GetString());
  return headers;
}

inline std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace corvane::network::test
