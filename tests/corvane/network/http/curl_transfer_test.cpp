// Synchronous transfers against the scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "corvane/network/http/curl_stream.h"
#include "http_test_support.h"
#include "support/log_capture.h"

namespace corvane::network::test {
namespace {

using corvane::test::LogCapture;

// Runs synchronous transfers against a local scripted server and compares both ends: what the
// server echoes of the request, and what the listeners and the log show of the answer. The
// fixture's tests go through RunTransfer, which opens a stream, runs it to its end on the calling
// thread and cancels it, so a result is complete once it is returned. The plain tests call the
// header parser, host overrides, stream cancelling, method names and the stream handle directly
// and need no server.
class CurlTransferTest : public ScriptedServerTest {
 protected:
  // Parses an /echo answer. A parse error is reported with the size of the data and the document
  // is returned all the same, so a caller must have a valid answer before it indexes the result.
  // The parser copies strings into the document, which may therefore outlive a temporary
  // TransferResult.
  rapidjson::Document Echo(const TransferResult& result) {
    rapidjson::Document echo;
    echo.Parse(result.data.c_str());
    EXPECT_FALSE(echo.HasParseError()) << result.data.size();
    return echo;
  }

  // Has no queue, since these transfers run on the calling thread. gtest builds a new fixture for
  // each test, so host overrides set in one test do not reach another.
  CurlTransport transport_{nullptr};
};

TEST_F(CurlTransferTest, SendsHeadersInNameOrderAndNoListWithoutThem) {
  Request request = MakeRequest(Request::GET, server_->port(), "/echo");
  // Given out of order on purpose. They are sent in byte order, where capitals come before small
  // letters: 'C' is 67 and 'a' is 97, so C-Third goes first.
  request.headers = {{"b-second", "2"}, {"a-first", "1"}, {"C-Third", "3"}};
  TransferResult result = RunTransfer(transport_, request);
  // Stops the test on a failed transfer, because the echo below would otherwise be indexed without
  // a valid document.
  ASSERT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.error, Response::NONE);
  rapidjson::Document echo = Echo(result);
  EXPECT_STREQ(echo["method"].GetString(), "GET");
  std::vector<std::string> sent;
  // Leaves out the headers that libcurl adds by itself; the bare request below shows which those
  // are.
  for (const auto& [name, value] : EchoedHeaders(echo))
    if (name == "C-Third" || name == "a-first" || name == "b-second") sent.push_back(name + value);
  EXPECT_EQ(sent, (std::vector<std::string>{"C-Third3", "a-first1", "b-second2"}));

  TransferResult bare =
      RunTransfer(transport_, MakeRequest(Request::GET, server_->port(), "/echo"));
  std::vector<std::string> names;
  for (const auto& header : EchoedHeaders(Echo(bare))) names.push_back(header.first);
  // Comparing the whole list also proves absence: a User-Agent or any other extra header would
  // fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}));
  EXPECT_EQ(bare.responseCalls, 1);
  EXPECT_EQ(bare.completionCalls, 1);
}

TEST_F(CurlTransferTest, PostsAndPutsTheBodyByteForByte) {
  std::string body;
  // Gives each byte value once, and doubling it makes 512 bytes. The first byte is zero, so code
  // that treated the body as a C string would send nothing.
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  body += body;
  // The test sets neither method nor timeouts, so the three checks below pin what this constructor
  // chooses when it is given a body.
  Request post(Uri("http", "127.0.0.1", std::to_string(server_->port()), "/echo"), {}, body);
  EXPECT_EQ(post.method, Request::POST);
  EXPECT_EQ(post.totalTimeoutMs, 30000u);
  EXPECT_EQ(post.connectTimeoutMs, 10000u);
  rapidjson::Document posted = Echo(RunTransfer(transport_, post));
  EXPECT_STREQ(posted["method"].GetString(), "POST");
  // Compared as hex, two digits a byte and 1024 in all, since these raw bytes could not stand in
  // JSON text.
  EXPECT_EQ(posted["body_hex"].GetString(), HexOf(body));

  Request put = post;
  put.method = Request::PUT;
  rapidjson::Document putBack = Echo(RunTransfer(transport_, put));
  EXPECT_STREQ(putBack["method"].GetString(), "PUT");
  EXPECT_EQ(putBack["body_hex"].GetString(), HexOf(body));
}

TEST_F(CurlTransferTest, HeadEndsWithoutWaitingForABody) {
  Request head = MakeRequest(Request::HEAD, server_->port(), "/status/200");
  // The answer announces 10 bytes, the length of "status 200", which a HEAD answer does not carry.
  // A transfer waiting for them could run into this 5000 ms timeout, and the 4 second limit below
  // would catch it.
  head.totalTimeoutMs = 5000;
  const auto start = std::chrono::steady_clock::now();
  TransferResult result = RunTransfer(transport_, head);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.error, Response::NONE);
  EXPECT_EQ(result.response.headers.at("Content-Length"), "10");
  EXPECT_TRUE(result.data.empty());
  EXPECT_EQ(result.responseCalls, 1);
}

TEST_F(CurlTransferTest, HttpErrorKeepsStatusAndDeliversTheBody) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    TransferResult result = RunTransfer(
        transport_,
        MakeRequest(Request::GET, server_->port(), "/status/" + std::to_string(status)));
    EXPECT_EQ(result.response.status, status);
    // Only the error field sets these apart from a success: the status, the data and the single
    // completion arrive as usual.
    EXPECT_EQ(result.response.error, Response::HTTP_ERROR);
    EXPECT_EQ(result.data, "status " + std::to_string(status));
    // The bytes go to the data listeners alone; a caller that wants the body of an error has to
    // collect the chunks.
    EXPECT_TRUE(result.response.body.empty());
    EXPECT_EQ(result.completionCalls, 1);
  }
  // Redirects are not followed: a 302 is a delivered answer.
  TransferResult redirect =
      RunTransfer(transport_, MakeRequest(Request::GET, server_->port(), "/status/302"));
  EXPECT_EQ(redirect.response.status, 302);
  EXPECT_EQ(redirect.response.error, Response::NONE);
}

TEST_F(CurlTransferTest, FailuresShowInErrorAndStatus) {
  LogCapture capture;
  TransferResult refused = RunTransfer(
      transport_, MakeRequest(Request::GET, corvane::test::FindClosedPort(), "/echo?secret=1"));
  EXPECT_EQ(refused.response.error, Response::TRANSFER_FAILED);
  EXPECT_EQ(refused.response.status, 0);
  EXPECT_EQ(refused.completionCalls, 1);
  // No headers arrived, so the response listener stays silent; the completion listener is the one
  // to rely on for each outcome.
  EXPECT_EQ(refused.responseCalls, 0);
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Network] Can't resolve host/proxy address for remote host "
                               "'127.0.0.1'"));

  Request slow = MakeRequest(Request::GET, server_->port(), "/sleep/3000");
  // 400 ms against the 3000 in the path ends the transfer before any header arrives, which is why
  // the line below reports response code 0.
  slow.totalTimeoutMs = 400;
  TransferResult timedOut = RunTransfer(transport_, slow);
  EXPECT_EQ(timedOut.response.error, Response::TIMED_OUT);
  EXPECT_EQ(timedOut.response.status, 0);
  const std::vector<std::string> warnings = capture.Texts(google::GLOG_WARNING, "Network");
  // The capture still holds the refused transfer's warning at index 0, so the timeout's warning is
  // the second.
  ASSERT_EQ(warnings.size(), 2u);
  // Finding the text at position 0 makes this a prefix test; libcurl's own wording after the quote
  // is not pinned.
  EXPECT_EQ(warnings[1].rfind("Request timed out (response code 0): '", 0), 0u);

  capture.Clear();
  TransferResult nothing =
      RunTransfer(transport_, MakeRequest(Request::GET, server_->port(), "/close"));
  EXPECT_EQ(nothing.response.status, 0);
  // An empty answer counts as no error, so a caller has to look at the status too: here it is 0.
  EXPECT_EQ(nothing.response.error, Response::NONE);
  EXPECT_EQ(nothing.completionCalls, 1);
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Network] No response from server (response code 0): 'Server "
                               "returned nothing (no headers, no data)'"));
  // No log line carries a query, header value or body.
  for (const auto& line : capture.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos);
}

TEST_F(CurlTransferTest, ResponseHeadersKeepTheFirstValueTrimmed) {
  TransferResult result =
      RunTransfer(transport_, MakeRequest(Request::GET, server_->port(), "/headers"));
  const HeaderMap& headers = result.response.headers;
  EXPECT_EQ(headers.at("X-Repeated"), "first");
  EXPECT_EQ(headers.at("X-Blank-Around"), "padded value");
  // at() throws for a missing key, so this also shows that a header with no value is stored and
  // not dropped.
  EXPECT_EQ(headers.at("X-Empty"), "");
  EXPECT_EQ(headers.count(""), 0u);
  EXPECT_EQ(headers.count("nameless"), 0u);
  EXPECT_EQ(result.responseCalls, 1);
}

TEST(CurlHeaderLineTest, StoresOnlyNameValueLines) {
  struct Case {
    const char* line;
    // Expected return value. When it is false, name and value are null and the map has to stay
    // empty.
    bool nameValue;
    const char* name;
    const char* value;
  };
  // The name ends at the first colon, so "Time: 12:30:00" keeps "12:30:00" whole. Both sides lose
  // spaces, tabs, \f, \v and the line end. A name that is blank after trimming is refused, while a
  // blank value is kept. The status line has no colon and is therefore no header.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", false, nullptr, nullptr},
      {"\r\n", false, nullptr, nullptr},
      {" \t: value\r\n", false, nullptr, nullptr},
      {"Name: value\r\n", true, "Name", "value"},
      {" \f\vName \t:\t value \v\r\n", true, "Name", "value"},
      {"Time: 12:30:00\r\n", true, "Time", "12:30:00"},
      {"Empty:\r\n", true, "Empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HeaderMap headers;
    EXPECT_EQ(CurlStream::ParseHeaderLine(c.line, headers), c.nameValue);
    if (c.nameValue) {
      ASSERT_EQ(headers.size(), 1u);
      EXPECT_EQ(headers.begin()->first, c.name);
      EXPECT_EQ(headers.begin()->second, c.value);
    } else {
      EXPECT_TRUE(headers.empty());
    }
  }
  HeaderMap headers;
  // Names are case-sensitive here. The second "name" leaves "one" in place but still returns true,
  // so the result tells a well-formed line and not an insertion; "Name" gets an entry of its own.
  EXPECT_TRUE(CurlStream::ParseHeaderLine("name: one\r\n", headers));
  EXPECT_TRUE(CurlStream::ParseHeaderLine("name: two\r\n", headers));
  EXPECT_TRUE(CurlStream::ParseHeaderLine("Name: three\r\n", headers));
  EXPECT_EQ(headers, (HeaderMap{{"Name", "three"}, {"name", "one"}}));
}

TEST_F(CurlTransferTest, HostOverrideReachesTheServerUnderTheCallersHostName) {
  // The name collect.test need not resolve: the override puts the local server's address and port
  // in place of the origin before the connection is made.
  transport_.SetHostOverrides(
      {{"http://collect.test:80", "http://127.0.0.1:" + std::to_string(server_->port())}});
  Request request;
  request.uri = Uri("http", "collect.test", "80", "/echo");
  // The check below expects exactly one Host, so this value must replace the one libcurl would
  // send and not join it.
  request.headers = {{"Host", "collect.test"}};
  TransferResult result = RunTransfer(transport_, request);
  ASSERT_EQ(result.response.status, 200);
  std::vector<std::string> hosts;
  for (const auto& [name, value] : EchoedHeaders(Echo(result)))
    if (name == "Host") hosts.push_back(value);
  EXPECT_EQ(hosts, std::vector<std::string>{"collect.test"});
}

TEST(CurlTransportTest, HostOverridesReplaceSchemeHostAndPortOfAMatchingOrigin) {
  CurlTransport transport(nullptr);
  transport.SetHostOverrides(
      {{"http://collect.test:80", "HTTPS://Other.Test:8443"}, {"api.test:443", "127.0.0.1"}});
  struct Case {
    Uri in;
    std::string out;
  };
  const Case cases[] = {
      {Uri("http", "collect.test", "80", "/collect"), "https://other.test:8443/collect"},
      {Uri("http", "collect.test", "81", "/collect"), "http://collect.test:81/collect"},
      {Uri("", "api.test", "443", "/x"), "://127.0.0.1:443/x"},
      {Uri("https", "api.test", "443", "/x"), "https://api.test:443/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(transport.ApplyHostOverride(c.in).ToString(), c.out);
  }
}

TEST(CurlTransportTest, CancellingTwiceWarnsTheSecondTime) {
  CurlTransport transport(nullptr);
  LogCapture capture;
  // The test's own reference keeps the object alive after the first cancel, so the second call
  // passes a valid pointer that the transport no longer counts as active.
  std::shared_ptr<TransportStream> stream = transport.OpenStream(Request(), nullptr);
  transport.CancelStream(stream.get());
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Network"), 0);
  transport.CancelStream(stream.get());
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Network] Stream was cancelled when there was no active stream "
                               "instance, likely because it's been destroyed twice"));
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Network"), 1);
}

TEST(RequestTest, MethodNames) {
  const std::pair<Request::Method, const char*> names[] = {
      {Request::OPTIONS, "OPTIONS"}, {Request::GET, "GET"},        {Request::HEAD, "HEAD"},
      {Request::POST, "POST"},       {Request::PUT, "PUT"},        {Request::DELETE, "DELETE"},
      {Request::TRACE, "TRACE"},     {Request::CONNECT, "CONNECT"}};
  LogCapture capture;
  for (const auto& [method, name] : names) EXPECT_EQ(GetMethodName(method), name);
  EXPECT_EQ(capture.Lines().size(), 0u);
  // The value 9 is none of the eight methods above. It falls back to GET and logs an error, so the
  // caller still gets a usable name.
  EXPECT_EQ(GetMethodName(static_cast<Request::Method>(9)), "GET");
  EXPECT_TRUE(capture.Contains(google::GLOG_ERROR, "[Network] A request has an unknown method"));
  Request request;
  EXPECT_EQ(request.method, Request::GET);
  // An empty Uri prints as nothing at all, not as the bare "://" shown by a URI that lacks only
  // its scheme.
  EXPECT_TRUE(request.uri.ToString().empty());
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.body.empty());
}

TEST(StreamHandleTest, StartWithoutAStreamWarns) {
  LogCapture capture;
  // Both pointers are null, so there is no stream to start. Adding a listener is still allowed,
  // but Start only warns and the listener is not called; code that waits for a completion would
  // get none.
  StreamHandle handle(Request(), nullptr, nullptr);
  int calls = 0;
  handle.AddCompletionListener([&calls](Response&) { ++calls; });
  handle.Start();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(
      capture.Contains(google::GLOG_WARNING, "[Network] A stream with no transport was opened"));
}

}  // namespace
}  // namespace corvane::network::test
