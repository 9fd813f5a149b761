#pragma once
// The dispatcher's test bench: a store file, a Python collector on 127.0.0.1 reached through the
// transport's host override, an injected clock, and the requests the collector logged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "analytics_test_support.h"
#include "corvane/network/analytics/data_store_sqlite.h"
#include "corvane/network/analytics/dispatcher.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::analytics::test {

constexpr std::uint64_t kNow = 1700000000000;
constexpr char kCollectionHost[] = "collect.test";

class DispatcherBench : public ::testing::Test {
 protected:
  void SetUp() override {
    // Transfers go direct whatever the machine's environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    ASSERT_TRUE(collector_.running());
    ASSERT_TRUE(store_.Open());
  }

  std::unique_ptr<Dispatcher> MakeDispatcher(const std::string& host = kCollectionHost,
                                             int port = 0) {
    auto dispatcher =
        std::make_unique<Dispatcher>(&store_, 1.0, host, [this] { return now_.load(); });
    dispatcher->GetTransport().SetHostOverrides(
        {{"http://collect.test:80",
          "http://127.0.0.1:" + std::to_string(port ? port : collector_.port())}});
    return dispatcher;
  }

  std::vector<std::string> Posted() { return corvane::test::ReadLogLines(dir_ / "collector.log"); }

  corvane::test::TempDir dir_;
  corvane::test::LoopbackServer collector_{"http_server.py",
                                           {"--lifetime", "120", "--log", dir_ / "collector.log"}};
  DataStoreSqlite store_{dir_ / "Corvane Trove.gai"};
  std::atomic<std::uint64_t> now_{kNow};
};

}  // namespace corvane::analytics::test
