#include "data_server_fixture.h"

#include <cstdlib>
#include <thread>

namespace corvane::network::test {
namespace {

// While TZ is unset glibc reads the zone again for every log line, freeing and copying its name
// under a lock of its own that ThreadSanitizer does not see; the server's thread and the test's
// both log, so the zone is fixed once for the process.
const bool kZoneFixed = [] { return setenv("TZ", ":/etc/localtime", 0) == 0; }();

}  // namespace

DataServerTest::DataServerTest() {
  EXPECT_TRUE(kZoneFixed);
  dataServer = std::make_unique<DataServer>(model.GetRegistry(), 0);
  dataServer->Start();
}

DataServerTest::~DataServerTest() { dataServer.reset(); }

bool DataServerTest::TickUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    dataServer->Tick();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DataServerTest::TickFor(std::chrono::milliseconds duration) {
  TickUntil([] { return false; }, duration);
}

std::unique_ptr<Client> DataServerTest::Connect(std::chrono::milliseconds timeout) {
  auto client = std::make_unique<Client>(port());
  EXPECT_TRUE(client->Handshake());
  // Known by its own port, not by the count: other peers may come and go meanwhile (those a
  // noise run left waiting are still being read and dropped).
  const std::uint16_t local = client->LocalPort();
  EXPECT_TRUE(TickUntil(
      [&] {
        for (const auto& entry : server().GetClients())
          if (entry.second.port == local) return true;
        return false;
      },
      timeout));
  return client;
}

bool DataServerTest::LogHas(google::LogSeverity severity, const std::string& text) {
  return TickUntil([&] { return log.Contains(severity, text); });
}

}  // namespace corvane::network::test
