// How each libcurl result code shows in the response and the log.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "corvane/network/http/curl_ciphers.h"
#include "corvane/network/http/curl_result.h"
#include "support/log_capture.h"

namespace corvane::network {
namespace {

using corvane::test::LogCapture;

// Checks how a curl result code becomes an error, a status and a log line, and how numeric
// algorithm ids become a cipher list. ApplyCurlResult changes the response in place, so each table
// row first sets the status already received, then applies the code and compares what is left,
// together with at most one captured line. The cipher tests check the list builder and the backend
// test by themselves, then the result for the running process.
TEST(CurlResultTest, EachCodeGivesItsErrorStatusAndLine) {
  struct Case {
    CURLcode code;
    // Status in the response before the code is applied, as if the headers had already arrived.
    std::int32_t statusBefore;
    Response::Error error;
    std::int32_t status;
    google::LogSeverity severity;  // -1: nothing logged
    std::string text;
  };
  // libcurl's wording is looked up at run time, so the table does not depend on how the installed
  // version phrases a code.
  auto text = [](CURLcode code) { return std::string(curl_easy_strerror(code)); };
  // A timeout after status 200 leaves status 0, yet its line still says 200, so the text must be
  // built before the status is cleared. CURLE_GOT_NOTHING sets no error in its four rows and logs
  // by status: 200 and 399 are silent, 0 and 404 give a warning. An abort by the callback changes
  // and logs nothing, like success.
  const Case cases[] = {
      {CURLE_OK, 200, Response::NONE, 200, -1, ""},
      {CURLE_ABORTED_BY_CALLBACK, 200, Response::NONE, 200, -1, ""},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "Curl unsupported protocol error (response code 0): '" + text(CURLE_UNSUPPORTED_PROTOCOL) +
           "'"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "Can't resolve host/proxy address for remote host 'collect.test'"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "Can't resolve host/proxy address for remote host 'collect.test'"},
      {CURLE_COULDNT_CONNECT, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "Can't resolve host/proxy address for remote host 'collect.test'"},
      {CURLE_OPERATION_TIMEDOUT, 200, Response::TIMED_OUT, 0, google::GLOG_WARNING,
       "Request timed out (response code 200): '" + text(CURLE_OPERATION_TIMEDOUT) + "'"},
      {CURLE_SSL_CONNECT_ERROR, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "SSL failure: '" + text(CURLE_SSL_CONNECT_ERROR) + "'"},
      {CURLE_SSL_ENGINE_NOTFOUND, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "SSL failure: '" + text(CURLE_SSL_ENGINE_NOTFOUND) + "'"},
      {CURLE_SSL_ENGINE_SETFAILED, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "SSL failure: '" + text(CURLE_SSL_ENGINE_SETFAILED) + "'"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "SSL failure: '" + text(CURLE_PEER_FAILED_VERIFICATION) + "'"},
      {CURLE_SSL_SHUTDOWN_FAILED, 0, Response::TRANSFER_FAILED, 0, google::GLOG_WARNING,
       "SSL failure: '" + text(CURLE_SSL_SHUTDOWN_FAILED) + "'"},
      {CURLE_GOT_NOTHING, 200, Response::NONE, 200, -1, ""},
      {CURLE_GOT_NOTHING, 399, Response::NONE, 399, -1, ""},
      {CURLE_GOT_NOTHING, 0, Response::NONE, 0, google::GLOG_WARNING,
       "No response from server (response code 0): '" + text(CURLE_GOT_NOTHING) + "'"},
      {CURLE_GOT_NOTHING, 404, Response::NONE, 404, google::GLOG_WARNING,
       "No response from server (response code 404): '" + text(CURLE_GOT_NOTHING) + "'"},
      {CURLE_RECV_ERROR, 200, Response::TRANSFER_FAILED, 0, google::GLOG_ERROR,
       "Failed to process curl request (response code 200): '" + text(CURLE_RECV_ERROR) + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    SCOPED_TRACE(c.statusBefore);
    // Made anew for each row and before the call, so a line logged for one row cannot count in the
    // next.
    LogCapture capture;
    Response response;
    response.status = c.statusBefore;
    ApplyCurlResult(c.code, "collect.test", response);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.status, c.status);
    const auto lines = capture.Lines();
    // glog severities start at 0, which leaves negative values free to mean that no line is
    // expected.
    if (c.severity < 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      // An ASSERT, because the checks below index lines[0]; a failure ends the test and skips the
      // remaining rows.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].severity, c.severity);
      EXPECT_EQ(lines[0].text, "[Network] " + c.text);
    }
  }
}

TEST(CurlCiphersTest, ListsKnownAlgorithmsInTheirOrder) {
  EXPECT_EQ(GetCipherList({0x660E, 0x6610, 0xAE06}), "CALG_AES_128:CALG_AES_256:CALG_ECDH_EPHEM");
  // Here 0x6610 comes before 0x660E, the reverse of the call above, yet CALG_AES_128 still
  // precedes CALG_AES_256: the order is the function's own and not the caller's.
  EXPECT_EQ(GetCipherList({0xAA02, 0x800E, 0x800D, 0x800C, 0x6610, 0x660F, 0x660E, 0xAE06}),
            "CALG_AES_128:CALG_AES_192:CALG_AES_256:CALG_SHA_256:CALG_SHA_384:CALG_SHA_512:"
            "CALG_ECDH_EPHEM:CALG_DH_EPHEM");
  EXPECT_EQ(GetCipherList({}), "");
  // Ids without a known name are skipped and leave no separator behind, so a list of nothing else
  // equals the empty list.
  EXPECT_EQ(GetCipherList({0x1234, 0x6601}), "");
}

TEST(CurlCiphersTest, OnlySchannelTakesTheProviderNames) {
  // The argument has the form of libcurl's SSL version text, a backend name with an optional slash
  // and version.
  EXPECT_TRUE(TakesProviderCipherNames("Schannel"));
  EXPECT_FALSE(TakesProviderCipherNames("OpenSSL/3.0.19"));
  EXPECT_FALSE(TakesProviderCipherNames("GnuTLS/3.7.9"));
  EXPECT_FALSE(TakesProviderCipherNames(""));
  // Here: no system provider, an OpenSSL build of libcurl, so no cipher option is set.
  EXPECT_TRUE(GetSupportedAlgorithms().empty());
  EXPECT_EQ(GetProcessCipherList(), "");
}

}  // namespace
}  // namespace corvane::network
