// The data server against real clients on 127.0.0.1, with the test's thread as the message thread
// and the server's receive thread running: also under TSan.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "corvane/data/data_value.h"
#include "corvane/model/project.h"
#include "corvane/network/data_server/bit_stream.h"
#include "data_server_fixture.h"
#include "support/unprivileged.h"

namespace corvane::network::test {
namespace {

using std::chrono::milliseconds;

// An upper bound for things that should happen; the waits end as soon as they do.
constexpr milliseconds kWait{3000};
// Spent in full each time, to show that something does not happen, so raising it slows the tests.
constexpr milliseconds kQuiet{300};

// The RequestID comes back in the first line of the reply, which is why the tests look for
// "ResponseToRequestID:7" and a newline.
const char kSetVelocity[] =
    R"({"name":"SetData","endpoint":"application.project.VelocitySensitive",)"
    R"("parameters":{"data":true,"RequestID":7}})";

// False for no text at all and for a text shorter than the prefix, as compare then stops at the
// text's end and finds it unequal.
bool StartsWith(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->compare(0, prefix.size(), prefix) == 0;
}

// Receives until a text that starts with the prefix, ticking meanwhile.
std::optional<std::string> ReceiveStartingWith(DataServerTest& test, Client& client,
                                               const std::string& prefix) {
  // Texts without the prefix are thrown away, so a change that arrives ahead of the reply cannot
  // be read by the caller afterwards.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    auto text = client.Receive(milliseconds(20));
    if (StartsWith(text, prefix)) return text;
    // A zero duration still ticks at least once, because TickUntil ticks before it looks at the
    // clock.
    test.TickFor(milliseconds(0));
  }
  return std::nullopt;
}

class RakNetServerTest : public DataServerTest {
 protected:
  void Tick() { dataServer->Tick(); }
  bool WantsChanges() { return registry().WantsChanges(); }
};

TEST_F(RakNetServerTest, ReplyGoesToTheSenderAloneAndChangesToEveryClient) {
  auto first = Connect();
  // Connect returns once the client is listed, which can be just after a tick; the flag follows
  // only when a later tick has run the listeners.
  ASSERT_TRUE(TickUntil([&] { return WantsChanges(); }));
  auto second = Connect();
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[Network] Accepted peer 127.0.0.1|" +
                                                  std::to_string(first->LocalPort())));

  ASSERT_TRUE(first->SendText(RakNetServer::kDataMessage, kSetVelocity));
  const auto reply = ReceiveStartingWith(*this, *first, "ResponseToRequestID:7\n");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("type":"SUCCESS")"), std::string::npos) << *reply;
  EXPECT_TRUE(model.GetProject().velocitySensitive.Get());

  // The other client hears the change (with the request it answered) and nothing else.
  const auto change = second->Receive(kWait);
  ASSERT_TRUE(change);
  EXPECT_NE(change->find(R"("name":"DidSetData")"), std::string::npos) << *change;
  EXPECT_NE(change->find(R"("ResponseToRequestID":7)"), std::string::npos) << *change;
  TickFor(kQuiet);
  // Further changes are allowed here and only a reply fails the test; the loop ends at the first
  // 50 ms without a text.
  for (auto more = second->Receive(milliseconds(50)); more;
       more = second->Receive(milliseconds(50)))
    EXPECT_FALSE(StartsWith(more, "ResponseToRequestID:")) << *more;

  first->Close();
  ASSERT_TRUE(TickUntil([&] { return server().GetClientCount() == 1; }));
  // Gives the listeners of the first disconnect time to run, so the flag is checked after them:
  // one client left must keep it on.
  TickFor(milliseconds(50));
  EXPECT_TRUE(WantsChanges());
  second->Close();
  EXPECT_TRUE(TickUntil([&] { return !WantsChanges(); }));
}

TEST_F(RakNetServerTest, HandshakesWithinOneTickSwitchTheChangesOn) {
  Client first(port()), second(port());
  ASSERT_TRUE(first.Handshake());
  ASSERT_TRUE(second.Handshake());
  // Both are counted before the message thread runs the listeners.
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Sleeps instead of ticking, so that both handshakes are in before any listener runs. A listener
  // that waited for a count of exactly one would find two and leave the changes off.
  while (server().GetClientCount() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(TickUntil([&] { return WantsChanges(); }));
}

TEST_F(RakNetServerTest, WrongHandshakeAddsNoClientButRunsTheConnectedListeners) {
  int connected = 0;
  server().AddConnectedListener([&] { ++connected; });
  // Another digit, no digit, a trailing space and an empty text: neither a prefix nor a text that
  // would fit after trimming may pass.
  const std::vector<std::string> wrong = {"CorvaneTrove2", "CorvaneTrove", "CorvaneTrove1 ", ""};
  for (const auto& text : wrong) {
    SCOPED_TRACE(text);
    Client client(port());
    // The counter runs on across the cases, so each one compares with its own starting value and
    // expects exactly one more call.
    const int before = connected;
    ASSERT_TRUE(client.SendText(RakNetServer::kHandshakeMessage, text));
    EXPECT_TRUE(TickUntil([&] { return connected == before + 1; }));
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[Network] Received invalid handshake message"));
    EXPECT_EQ(server().GetClientCount(), 0u);
    EXPECT_FALSE(WantsChanges());
    // Without this the line logged for one case would satisfy the check of the next.
    log.Clear();
  }
}

TEST_F(RakNetServerTest, DataBeforeTheHandshakeIsLoggedAndUnanswered) {
  Client client(port());
  ASSERT_TRUE(client.SendText(RakNetServer::kDataMessage, kSetVelocity));
  // 136 is the identifier of a data message; before the handshake it is logged like an unknown one
  // and its command is not run.
  EXPECT_TRUE(LogHas(google::GLOG_INFO, "[Network] Message with identifier 136 has arrived."));
  TickFor(kQuiet);
  EXPECT_FALSE(client.Receive(milliseconds(100)));
  EXPECT_FALSE(model.GetProject().velocitySensitive.Get());
}

TEST_F(RakNetServerTest, APeerLeavingWithoutHandshakeIsAlreadyDisconnected) {
  {
    Client client(port());
    // The peer has to be accepted before it leaves, or there would be no connection whose end the
    // server could report.
    ASSERT_TRUE(LogHas(google::GLOG_INFO, "[Network] A connection is incoming."));
  }
  EXPECT_TRUE(LogHas(google::GLOG_INFO, "[Network] A client has disconnected."));
  EXPECT_TRUE(LogHas(google::GLOG_WARNING, "[Network] The client is already disconnected!"));
}

TEST_F(RakNetServerTest, IdentifiersAreHandledAsTheTableSays) {
  struct Case {
    int identifier;
    const char* text;
    bool removes;
  };
  const Case cases[] = {
      {19, "A connection is incoming.", false},
      {20, "The server is full.", false},
      {21, "A client has disconnected.", true},
      {22, "A client lost the connection.", true},
      {31, "Another client has disconnected.", true},
      {32, "Another client has lost the connection.", true},
      {33, "Another client has connected.", false},
      {0, "Message with identifier 0 has arrived.", false},
      {23, "Message with identifier 23 has arrived.", false},
      {134, "Message with identifier 134 has arrived.", false},
      {255, "Message with identifier 255 has arrived.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto client = Connect();
    // The flag has to be on first, or the later wait for it to go off could succeed before the
    // listeners had run at all.
    ASSERT_TRUE(TickUntil([&] { return WantsChanges(); }));
    // Connecting logs "A connection is incoming." by itself, and the previous case ended with a
    // disconnect; left in the log, those lines would satisfy the cases 19 and 21.
    log.Clear();
    // The cast keeps the byte for identifiers above 127, such as 134 and 255; the three letters
    // after it are content that these identifiers do not need.
    ASSERT_TRUE(client->SendBytes(Frame(std::string(1, static_cast<char>(c.identifier)) + "xyz")));
    EXPECT_TRUE(LogHas(google::GLOG_INFO, std::string("[Network] ") + c.text));
    if (c.removes) {
      EXPECT_TRUE(TickUntil([&] { return !WantsChanges(); }));
      EXPECT_EQ(server().GetClientCount(), 0u);
      // The connection stays; its end is a disconnect of a peer that is no client any more.
      client->Close();
      EXPECT_TRUE(LogHas(google::GLOG_WARNING, "[Network] The client is already disconnected!"));
    } else {
      EXPECT_EQ(server().GetClientCount(), 1u);
      client->Close();
      EXPECT_TRUE(TickUntil([&] { return !WantsChanges(); }));
    }
    // The next case expects a count of exactly one or zero, so this client has to be gone before
    // another connects.
    ASSERT_TRUE(TickUntil([&] { return server().GetClientCount() == 0; }));
  }
}

TEST_F(RakNetServerTest, MalformedTextsAreDroppedWithTheirWarnings) {
  auto client = Connect();
  const std::string data(1, static_cast<char>(RakNetServer::kDataMessage));
  struct Case {
    std::string payload;
    const char* warning;  // none: dropped quietly
  };
  std::string short_text = data;
  // A text is a four-byte length and then its bytes. This one announces 10 and brings 3, while the
  // cases below with none or two of the length's bytes fail a step earlier.
  AppendUInt32(short_text, 10);
  short_text += "abc";
  std::string empty_text = data;
  AppendUInt32(empty_text, 0);
  const Case cases[] = {
      {data, "[Network] Failed to read length of the string."},
      {data + std::string("\0\0", 2), "[Network] Failed to read length of the string."},
      {short_text, "[Network] Failed to read text from the bitstream."},
      {empty_text, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.size());
    log.Clear();
    // The frame around each payload is whole, so only its content is bad and the server still
    // knows where the next frame begins.
    ASSERT_TRUE(client->SendBytes(Frame(c.payload)));
    if (c.warning != nullptr) {
      EXPECT_TRUE(LogHas(google::GLOG_WARNING, c.warning));
    } else {
      TickFor(kQuiet);
      EXPECT_EQ(log.Count(google::GLOG_WARNING, "Network"), 0);
      // An error from the data side would mean that the empty text had been passed on as a
      // command.
      EXPECT_EQ(log.Count(google::GLOG_ERROR, "Data"), 0);
    }
  }
  // The stream is still in step: a command after them is answered.
  ASSERT_TRUE(client->SendText(RakNetServer::kDataMessage, kSetVelocity));
  EXPECT_TRUE(ReceiveStartingWith(*this, *client, "ResponseToRequestID:7\n"));
}

TEST_F(RakNetServerTest, AnInvalidCommandIsLoggedAndTheNextOneStillAnswered) {
  auto client = Connect();
  ASSERT_TRUE(client->SendText(RakNetServer::kDataMessage, "{not json"));
  ASSERT_TRUE(client->SendText(RakNetServer::kDataMessage, kSetVelocity));
  EXPECT_TRUE(ReceiveStartingWith(*this, *client, "ResponseToRequestID:7\n"));
  // No wait is needed: the answer to the second command shows that the first has already been
  // dealt with.
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "[Data] Invalid message"));
}

TEST_F(RakNetServerTest, TheEleventhConnectionIsClosedAtOnce) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < RakNetServer::kMaxConnections; ++i) clients.push_back(Connect());
  Client eleventh(port());
  // ClosedWithin does not tick, so the refusal has to come from the server's own thread, whatever
  // the message thread is doing.
  EXPECT_TRUE(eleventh.ClosedWithin(kWait));
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[Network] The server is full."));
  // The ten are still served.
  ASSERT_TRUE(clients.back()->SendText(RakNetServer::kDataMessage, kSetVelocity));
  EXPECT_TRUE(ReceiveStartingWith(*this, *clients.back(), "ResponseToRequestID:7\n"));
  // A place that frees up is taken again.
  clients.front()->Close();
  ASSERT_TRUE(TickUntil([&] { return server().GetClientCount() == 9; }));
  TickFor(milliseconds(100));
  clients.front() = Connect();
  EXPECT_EQ(server().GetClientCount(), 10u);
}

TEST_F(RakNetServerTest, AFrameAboveTheLimitClosesThatConnection) {
  auto greedy = Connect();
  auto other = Connect();
  std::string head;
  // The head announces one byte more than the limit and only a single byte follows, so the server
  // has to decide from the length alone, without waiting for the rest.
  AppendUInt32(head, static_cast<std::uint32_t>(RakNetServer::kMaxFrameBytes + 1));
  ASSERT_TRUE(greedy->SendBytes(head + std::string(1, '\x88')));
  EXPECT_TRUE(greedy->ClosedWithin(kWait));
  // Read as soon as the client sees the close, so the warning has to be logged before the
  // connection is shut.
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Network"), 1);
  EXPECT_TRUE(TickUntil([&] { return server().GetClientCount() == 1; }));
  ASSERT_TRUE(other->SendText(RakNetServer::kDataMessage, kSetVelocity));
  EXPECT_TRUE(ReceiveStartingWith(*this, *other, "ResponseToRequestID:7\n"));
}

TEST_F(RakNetServerTest, AClientThatReadsNothingIsDropped) {
  auto sleeper = Connect();
  auto reader = Connect();
  const std::string big(1u << 20, 'x');
  // Far more than the socket buffers take: the unsent bytes pass the bound.
  for (int i = 0; i < 64 && server().GetClientCount() == 2; ++i) {
    server().GetOutgoing().Push(big);
    // The reader keeps up, so only the sleeper falls behind.
    for (int j = 0; j < 1; ++j) ASSERT_TRUE(reader->Receive(kWait));
    TickFor(milliseconds(0));
  }
  EXPECT_TRUE(TickUntil([&] { return server().GetClientCount() == 1; }));
  const auto warnings = log.Texts(google::GLOG_WARNING, "Network");
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("bytes wait unsent"), std::string::npos) << warnings.front();
}

TEST_F(RakNetServerTest, PipelinedCommandsAreAllAnsweredInOrderThroughThePause) {
  auto client = Connect();
  constexpr int kCount = 400;  // well past the texts that may wait per client
  std::string burst;
  // The value alternates, so the commands after the first each change it and their replies arrive
  // mixed with change texts, which the loop below skips.
  for (int i = 0; i < kCount; ++i) {
    burst += MakeTextFrame(
        RakNetServer::kDataMessage,
        R"({"name":"SetData","endpoint":"application.project.VelocitySensitive",)"
        R"("parameters":{"data":)" +
            std::string(i % 2 ? "true" : "false") + R"(,"RequestID":)" + std::to_string(i) + "}}");
  }
  // Nobody ticks while the burst arrives, so reading from the client pauses.
  ASSERT_TRUE(client->SendBytes(burst));
  std::this_thread::sleep_for(milliseconds(200));
  int next = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (next < kCount && std::chrono::steady_clock::now() < until) {
    Tick();
    // Empties the client until 5 ms pass without a text, then ticks again, which makes room for
    // the server to resume reading.
    while (auto text = client->Receive(milliseconds(5))) {
      if (!StartsWith(text, "ResponseToRequestID:")) continue;
      // The newline belongs to the prefix, as otherwise the reply to request 10 would pass for the
      // one to request 1.
      EXPECT_TRUE(StartsWith(text, "ResponseToRequestID:" + std::to_string(next) + "\n")) << *text;
      ++next;
    }
  }
  // A command lost in the pause would leave fewer than 400 replies, and the loop would then run to
  // its time limit.
  EXPECT_EQ(next, kCount);
}

TEST_F(RakNetServerTest, APeerOfAnotherUserIsRefused) {
  const std::uint16_t server_port = port();
  // The outcome travels in the return value: 2 for no connection, 3 for one that stayed open, 0
  // for one that was closed. Connecting can succeed even for a refused peer, because the kernel
  // completes the TCP connection before the server looks at it.
  const int status = corvane::test::RunUnprivileged([server_port] {
    Client client(server_port);
    if (!client.connected()) return 2;
    // The result is ignored, since the server may have closed the connection before the handshake
    // is sent.
    client.Handshake();
    return client.ClosedWithin(kWait) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(TickUntil([&] { return log.Count(google::GLOG_WARNING, "Network") == 1; }));
  const auto warnings = log.Texts(google::GLOG_WARNING, "Network");
  ASSERT_EQ(warnings.size(), 1u);
  // Compares only the beginning, as the peer's port after the bar is not known here.
  EXPECT_EQ(warnings[0].rfind("Refused a connection of another user from 127.0.0.1|", 0), 0u)
      << warnings[0];
  EXPECT_EQ(server().GetClientCount(), 0u);
  // The refusal comes before the peer is announced, so it never gets as far as an ordinary
  // connection.
  EXPECT_FALSE(log.Contains(google::GLOG_INFO, "[Network] A connection is incoming."));
}

TEST_F(RakNetServerTest, TheDestructorReturnsWithinOneRound) {
  auto client = Connect();
  const auto start = std::chrono::steady_clock::now();
  // Nothing may tick or call server() after this, as both go through the pointer emptied here; the
  // fixture's own reset later finds it null and does nothing.
  dataServer.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // One receive round, with room for a loaded machine.
  EXPECT_LT(took, milliseconds(500));
  EXPECT_TRUE(client->ClosedWithin(kWait));
  // The queue belonged to the server while the registry lives on in the model, so the pointer has
  // to be cleared or later changes would go to freed memory.
  EXPECT_EQ(registry().GetOutgoingQueue(), nullptr);
}

}  // namespace
}  // namespace corvane::network::test
