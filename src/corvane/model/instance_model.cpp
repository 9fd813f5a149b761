#include "corvane/model/instance_model.h"

#include "corvane/data/data_command.h"
#include "corvane/model/application.h"
#include "corvane/model/host.h"
#include "corvane/model/model_classes.h"
#include "corvane/model/project.h"
#include "corvane/model/settings.h"

namespace corvane::quillfin::model {

InstanceModel::InstanceModel(unsigned output_channel_count)
    : registry_("QuillfinPlugin"),
      tree_(&factory_, true, true),
      state_(&factory_, false, false),
      root_(std::make_unique<data::CoreDataGroup>()) {
  registry_.EnableUndo();
  RegisterModelClasses(factory_);
  root_->SetSerialization(&tree_);
  root_->SetFactory(&factory_);
  root_->SetRegistry(&registry_);
  {
    // Building the instance is no step the user can undo.
    const data::ScopedRecordingPause pause(registry_.GetActionList());
    application_ = root_->AddChildGroup(std::make_unique<Application>());
    application_->outputChannelCount.Set(output_channel_count, &callerId_);
    application_->AddChildGroup(std::make_unique<Host>());
    application_->AddChildGroup(std::make_unique<Settings>());
    application_->AddChildGroup(std::make_unique<Project>());
  }
  GetHistory().AddListener(this);
  ShowHistoryState();
}

InstanceModel::~InstanceModel() {
  GetHistory().RemoveListener(this);
  // The tree goes before the registry that its objects leave.
  root_.reset();
}

Host& InstanceModel::GetHost() const { return *application_->GetChildGroup<Host>(); }

Settings& InstanceModel::GetSettings() const { return *application_->GetChildGroup<Settings>(); }

Project& InstanceModel::GetProject() const { return *application_->GetChildGroup<Project>(); }

std::string InstanceModel::RunCommandText(std::string_view json_text) {
  const data::DataCommand command(json_text);
  return registry_.ExecuteCommand(command, callerId_).ToJson();
}

void InstanceModel::HistoryChanged(data::ActionList& /*list*/) { ShowHistoryState(); }

void InstanceModel::ShowHistoryState() {
  Project& project = GetProject();
  project.undoAvailable.Set(GetHistory().CanUndo(), &callerId_);
  project.redoAvailable.Set(GetHistory().CanRedo(), &callerId_);
}

}  // namespace corvane::quillfin::model
