#pragma once
// The model of one plug-in instance as the shell builds it at start: the registry
// "QuillfinPlugin" with its undo history, the group factory with the model classes, the tree's
// serialiser and the state serialiser, and the tree root, application, host, settings and an
// empty project. It keeps the project's "UndoAvailable" and "RedoAvailable" in step with the
// history. Message thread only.

#include <memory>
#include <string>
#include <string_view>

#include "corvane/core/noncopyable.h"
#include "corvane/data/action_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/serialization/data_group_serialization_json.h"

namespace corvane::quillfin::model {

class Application;
class Host;
class Project;
class Settings;

class InstanceModel : private data::ActionList::Listener, private corvane::noncopyable {
 public:
  explicit InstanceModel(unsigned output_channel_count = 16);
  ~InstanceModel() override;

  data::DataRegistry& GetRegistry() { return registry_; }
  data::ActionList& GetHistory() { return *registry_.GetActionList(); }
  data::DataGroupFactory& GetFactory() { return factory_; }
  // With ids and transient values: undo records, remote clients, the group commands.
  const data::DataGroupSerializationJSON& GetTreeSerialization() const { return tree_; }
  // Without ids and transient values: the stored project.
  const data::DataGroupSerializationJSON& GetStateSerialization() const { return state_; }
  data::CoreDataGroup& GetRoot() { return *root_; }
  Application& GetApplication() { return *application_; }
  Host& GetHost() const;
  Settings& GetSettings() const;
  // The current project group; replaced as a whole by a restore.
  Project& GetProject() const;

  // Runs one data command given as JSON text (endpoints from the root, "application.project…")
  // under the instance's own identity and answers its response JSON.
  std::string RunCommandText(std::string_view json_text);
  const data::CallerID& GetCallerID() const { return callerId_; }

 private:
  void HistoryChanged(data::ActionList& list) override;
  // The project's "UndoAvailable" and "RedoAvailable" from the history.
  void ShowHistoryState();

  data::CallerID callerId_;
  data::DataRegistry registry_;
  data::DataGroupFactory factory_;
  data::DataGroupSerializationJSON tree_;
  data::DataGroupSerializationJSON state_;
  std::unique_ptr<data::CoreDataGroup> root_;
  Application* application_ = nullptr;
};

}  // namespace corvane::quillfin::model
