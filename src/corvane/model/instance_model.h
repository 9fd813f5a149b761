#pragma once
// The model of one plug-in instance as the shell builds it at start: the registry
// "QuillfinPlugin" with its undo history, the group factory with the model classes, the tree's
// serialiser and the state serialiser, and the tree root, application, host, settings and an
// empty project. It keeps the project's "UndoAvailable" and "RedoAvailable" in step with the
// history. Message thread only.

#include <cstddef>
#include <cstdint>
#include <iostream>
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
class ProjectSchema;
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

  // The state block for the host: the stored text of the project group. After a refused restore
  // it is the refused block, byte for byte, until the project changes or a restore succeeds, so
  // the host never stores an empty project over the user's.
  std::string SaveState();

  struct RestoreResult {
    std::int32_t status = 0;  // the ProjectSchema status: 0 valid, 1 invalid, 2 newer
    bool replaced = false;    // whether the project was replaced
  };
  // Replaces the project with the one the block holds, migrated and checked, and empties the
  // undo history. A block that cannot be loaded keeps the current project and tells the user; an
  // empty block changes nothing.
  RestoreResult RestoreState(const std::string& block);
  // Where the schema's messages go: by default standard output and standard error.
  void SetReportStreams(std::ostream& out, std::ostream& err);

  // Runs one data command given as JSON text (endpoints from the root, "application.project…")
  // under the instance's own identity and answers its response JSON.
  std::string RunCommandText(std::string_view json_text);
  const data::CallerID& GetCallerID() const { return callerId_; }

 private:
  void HistoryChanged(data::ActionList& list) override;
  // The project's "UndoAvailable" and "RedoAvailable" from the history.
  void ShowHistoryState();
  void RefuseRestore(const std::string& block, std::int32_t status);
  // The schema for restores, compiled once, and again only after the factory learns more classes.
  ProjectSchema& GetSchema();
  // Brings a read project to the layout the engine expects: 32 pads, a metronome and a palette,
  // in the order of the song's child rule.
  static void CompleteLayout(Project& project, data::DataGroupFactory& factory);

  data::CallerID callerId_;
  data::DataRegistry registry_;
  data::DataGroupFactory factory_;
  data::DataGroupSerializationJSON tree_;
  data::DataGroupSerializationJSON state_;
  std::unique_ptr<data::CoreDataGroup> root_;
  Application* application_ = nullptr;
  std::ostream* out_ = &std::cout;
  std::ostream* err_ = &std::cerr;
  std::unique_ptr<ProjectSchema> schema_;
  std::size_t schemaRegistrations_ = 0;
  // The refused block, and the stored text of the project it was refused over.
  bool holdsRefusedBlock_ = false;
  std::string refusedBlock_;
  std::string storedAtRefusal_;
};

}  // namespace corvane::quillfin::model
