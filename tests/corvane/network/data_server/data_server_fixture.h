#pragma once
// Real loopback clients of the data server and a fixture that plays the message thread: a real
// instance model, its data server on a free port, and a tick that drains the server's queues.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvane/model/instance_model.h"
#include "corvane/network/data_server/data_server.h"
#include "corvane/network/data_server/rak_net_server.h"
#include "support/data_server_client.h"
#include "support/log_capture.h"

namespace corvane::network::test {

using corvane::test::Client;
using corvane::test::Frame;

class DataServerTest : public ::testing::Test {
 public:
  DataServerTest();
  ~DataServerTest() override;

  RakNetServer& server() { return *dataServer->GetServer(); }
  std::uint16_t port() { return server().GetPort(); }
  data::DataRegistry& registry() { return model.GetRegistry(); }

  // Ticks every 10 ms until the condition holds or the time is up; whether it holds.
  bool TickUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void TickFor(std::chrono::milliseconds duration);
  // A client that has shaken hands and that the server knows within the time.
  std::unique_ptr<Client> Connect(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool LogHas(google::LogSeverity severity, const std::string& text);

  corvane::test::LogCapture log;
  quillfin::model::InstanceModel model;
  std::unique_ptr<DataServer> dataServer;
};

}  // namespace corvane::network::test
