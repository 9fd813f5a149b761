// HTTPS with verification on, and transfers through a SOCKS4a proxy named by the environment.
#include <gtest/gtest.h>

#include "http_test_support.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"

namespace corvane::network::test {
namespace {

using corvane::test::LogCapture;
using corvane::test::LoopbackServer;
using corvane::test::ReadLogLines;
using corvane::test::TempDir;

// Checks two connections that are not plain and direct: HTTPS to a server with a self-signed
// certificate, which has to fail, and HTTP through a local SOCKS4a proxy chosen from environment
// variables. The proxy tests read the request logs of both servers besides the response, because a
// 200 looks the same whether it came direct or through the proxy. The variables must be set before
// Get runs, since Get builds the client that supplies the proxy.
TEST(TlsTransferTest, SelfSignedCertificateFailsVerification) {
  TempDir dir;
  ASSERT_EQ(
      corvane::test::Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                         "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                         dir / "key.pem" + "' -out '" + dir / "cert.pem" + "' >/dev/null 2>&1"),
      0);
  LoopbackServer server("http_server.py", {"--lifetime", "60", "--log", dir / "requests.log",
                                           "--tls", dir / "cert.pem", dir / "key.pem"});
  ASSERT_TRUE(server.running());
  CurlTransport transport(nullptr);
  LogCapture capture;
  Request request;
  request.uri = Uri("https", "127.0.0.1", std::to_string(server.port()), "/echo");
  TransferResult result = RunTransfer(transport, request);
  EXPECT_EQ(result.response.error, Response::TRANSFER_FAILED);
  EXPECT_EQ(result.response.status, 0);
  const std::vector<std::string> warnings = capture.Texts(google::GLOG_WARNING, "Network");
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared, because the rest is worded by libcurl.
  EXPECT_EQ(warnings[0].rfind("SSL failure: '", 0), 0u) << warnings[0];
  // An empty log shows that the transfer stopped before any request was sent over the connection.
  EXPECT_TRUE(ReadLogLines(dir / "requests.log").empty());
}

// The proxy variables for one test: those given set, the others unset; restored afterwards.
class ScopedEnvironment {
 public:
  // Goes through all eight names and not just the given ones, so a proxy variable from the
  // developer's shell cannot change a result. Names are compared exactly, a name outside the list
  // is silently ignored, and the last value wins if a name is given twice.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      std::optional<std::string> value;
      for (const auto& [given, text] : values)
        if (std::string(given) == name) value = text;
      variables_.push_back(std::make_unique<corvane::test::ScopedEnvironment>(name, value));
    }
  }

 private:
  // Held by pointer, so a growing vector moves pointers and not the guards that restore the
  // variables.
  std::vector<std::unique_ptr<corvane::test::ScopedEnvironment>> variables_;
};

class SocksTransferTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps gtest from running the test body, so no test goes on without
  // both servers.
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(proxy_.running());
  }
  // Host and port without a scheme, the form that an entry in no_proxy takes.
  std::string ServerUrl() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string ProxyUrl() const { return "socks4a://127.0.0.1:" + std::to_string(proxy_.port()); }

  // Builds a client for each call, after the test has set its variables. The client lives until
  // the transfer is over, because RunTransfer works with the transport and the proxy taken from
  // it.
  TransferResult Get() {
    HttpClient client(std::make_unique<CurlTransport>(nullptr));
    return RunTransfer(*client.GetTransport(), MakeRequest(Request::GET, server_.port(), "/echo"),
                       client.GetProxy());
  }

  // Must stay ahead of the two servers: members are built in the order of declaration, and both
  // initialisers use this path.
  TempDir dir_;
  LoopbackServer server_{"http_server.py", {"--lifetime", "60", "--log", dir_ / "server.log"}};
  LoopbackServer proxy_{"socks4a_proxy.py", {"--lifetime", "60", "--log", dir_ / "proxy.log"}};
};

TEST_F(SocksTransferTest, AllProxyCarriesTheTransfer) {
  ScopedEnvironment environment({{"all_proxy", ProxyUrl()}});
  TransferResult result = Get();
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(ReadLogLines(dir_ / "server.log").size(), 1u);
  const std::vector<std::string> relayed = ReadLogLines(dir_ / "proxy.log");
  ASSERT_EQ(relayed.size(), 1u);
  // The relayed port ties the log entry to this server, so a connection to somewhere else would
  // not pass.
  EXPECT_NE(relayed[0].find("\"port\": " + std::to_string(server_.port())), std::string::npos);
}

TEST_F(SocksTransferTest, NoProxyNamingHostAndPortGoesDirect) {
  ScopedEnvironment environment(
      {{"all_proxy", ProxyUrl()}, {"no_proxy", " example.test, " + ServerUrl()}});
  TransferResult result = Get();
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(ReadLogLines(dir_ / "server.log").size(), 1u);
  EXPECT_TRUE(ReadLogLines(dir_ / "proxy.log").empty());
}

TEST_F(SocksTransferTest, TheResolverAloneDecides) {
  // HTTP_PROXY in capitals is ignored, as libcurl ignores it.
  {
    ScopedEnvironment environment({{"HTTP_PROXY", ProxyUrl()}});
    EXPECT_EQ(Get().response.status, 200);
  }
  // An empty bypass entry sends every URL direct; libcurl's own reading of no_proxy would have
  // matched neither name and used the proxy.
  {
    ScopedEnvironment environment(
        {{"all_proxy", ProxyUrl()}, {"no_proxy", "elsewhere.test,,other.test"}});
    EXPECT_EQ(Get().response.status, 200);
  }
  // Covers both blocks above: two transfers succeeded and neither reached the proxy.
  EXPECT_TRUE(ReadLogLines(dir_ / "proxy.log").empty());
  // A bypass list that does not match leaves the proxy in use.
  ScopedEnvironment environment({{"all_proxy", ProxyUrl()}, {"NO_PROXY", "elsewhere.test"}});
  EXPECT_EQ(Get().response.status, 200);
  // The log was empty until now, so the single line belongs to the last transfer.
  EXPECT_EQ(ReadLogLines(dir_ / "proxy.log").size(), 1u);
}

}  // namespace
}  // namespace corvane::network::test
