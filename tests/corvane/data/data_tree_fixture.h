#pragma once
// A registered tree for the tests of objects, registry, undo and values: "core" (id 0) holding
// "application" (id 1), with undo enabled and an outgoing queue that a test may connect.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/data/action_list.h"
#include "corvane/data/callback_handle_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/thread/message_queue.h"
#include "support/log_capture.h"

namespace corvane::data::test {

// A registry with undo, the log capture and an outgoing queue that a test may connect; the tree
// fixtures build their groups on it.
class RegistryFixture : public ::testing::Test {
 protected:
  RegistryFixture() { registry.EnableUndo(); }

  ActionList& actions() { return *registry.GetActionList(); }

  // Lets change messages flow, as a connected client does.
  void ConnectClient() {
    registry.SetOutgoingQueue(&outgoing);
    registry.SetWantsChanges(true);
  }

  std::vector<std::string> TakeOutgoing() {
    std::vector<std::string> messages;
    outgoing.Process([&](const std::string& message) { messages.push_back(message); });
    return messages;
  }

  bool Run(const std::string& json, const CallerID& caller) {
    return registry.ProcessCommand(DataCommand(json), caller);
  }
  bool Run(const std::string& json) { return Run(json, anybody); }

  corvane::test::LogCapture log;
  thread::MessageQueue outgoing;
  DataRegistry registry{"QuillfinPlugin"};
  CallerID anybody;
};

class DataTree : public RegistryFixture {
 protected:
  DataTree() {
    core = std::make_unique<CoreDataGroup>();
    core->SetRegistry(&registry);
    application =
        core->AddChildGroup(std::make_unique<DataGroup>("application", "the application"));
  }
  ~DataTree() override { core.reset(); }

  std::unique_ptr<CoreDataGroup> core;
  DataGroup* application = nullptr;
};

}  // namespace corvane::data::test
