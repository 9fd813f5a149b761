#pragma once
// An instance's model as the shell builds it, with helpers that send data commands the way the
// editor and clients do (endpoints from the application group) and read stored texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "corvane/data/caller_id.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data_command.h"
#include "corvane/data/json_parsing.h"
#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/message.h"
#include "corvane/model/project.h"

namespace corvane::quillfin::model::test {

// Stamps new messages with a time the test sets, and puts the system clock back afterwards.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {
    previous_ = Message::SetClock([this] { return now_; });
  }
  ~FixedClock() { Message::SetClock(previous_); }
  void Set(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
  Message::Clock previous_;
};

class ModelTest : public ::testing::Test {
 protected:
  // The command {"endpoint": endpoint, "name": name, "parameters": parameters} under the
  // sender's identity.
  data::CommandResponse Run(const std::string& endpoint, const std::string& name,
                            const std::string& parameters = "{}",
                            const data::CallerID* sender = nullptr) {
    const data::DataCommand command("{\"endpoint\":\"" + endpoint + "\",\"name\":\"" + name +
                                    "\",\"parameters\":" + parameters + "}");
    EXPECT_TRUE(command.IsValid()) << parameters;
    return model.GetRegistry().ExecuteCommand(command, sender != nullptr ? *sender : client);
  }
  data::CommandResponse SetData(const std::string& endpoint, const std::string& data_json) {
    return Run(endpoint, "SetData", "{\"data\":" + data_json + "}");
  }
  // The stored form of a group: no ids, no transient values.
  std::string Stored(const data::DataGroup& group) const {
    return model.GetStateSerialization().Serialize(group);
  }
  std::size_t Steps() { return model.GetHistory().GetActionCount(); }

  InstanceModel model;
  Application& application = model.GetApplication();
  Project& project = model.GetProject();
  data::CallerID client;
};

}  // namespace corvane::quillfin::model::test
