/*
 * Assembles and owns one instance's model tree, runs JSON commands on it, and saves and restores
 * its project. A restore migrates the block, loads it into a detached Project, completes the
 * layout and only then swaps it into the tree, so a refusal leaves the current project in place. A
 * refused block is kept with the project's text of that moment, and SaveState returns it until it
 * sees a different text. Listening to the history keeps the project's undo and redo flags current.
 */
#include "corvane/model/instance_model.h"

#include "corvane/data/data_command.h"
#include "corvane/log/log.h"
#include "corvane/model/application.h"
#include "corvane/model/host.h"
#include "corvane/model/metronome.h"
#include "corvane/model/model_classes.h"
#include "corvane/model/project.h"
#include "corvane/model/project_schema.h"
#include "corvane/model/settings.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {

InstanceModel::InstanceModel(unsigned output_channel_count)
    : registry_("QuillfinPlugin"),
      tree_(&factory_, true, true),
      state_(&factory_, false, false),
      root_(std::make_unique<data::CoreDataGroup>()) {
  // Comes first because the recording pause below takes the registry's action list.
  registry_.EnableUndo();
  RegisterModelClasses(factory_);
  // The root gets its serialization, factory and registry before the first child is added, so the
  // groups join a tree that already has them.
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
  // Listening starts only now because ShowHistoryState needs the project to exist; the call after
  // it sets the first state, which no history change has announced.
  GetHistory().AddListener(this);
  ShowHistoryState();
}

InstanceModel::~InstanceModel() {
  // Removed first, so that no history change during the teardown reaches ShowHistoryState, which
  // uses the project.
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

void InstanceModel::SetReportStreams(std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
  // A schema that exists already is told of the new streams; one built later takes them from out_
  // and err_.
  if (schema_ != nullptr) schema_->SetReportStreams(out, err);
}

ProjectSchema& InstanceModel::GetSchema() {
  // Rebuilt whenever the factory's registration count has moved: a schema built at count 12 is
  // replaced once the count is 13. The old object is destroyed then, so a reference from an
  // earlier call must not be kept.
  if (schema_ == nullptr || schemaRegistrations_ != factory_.GetRegistrationCount()) {
    schema_ = std::make_unique<ProjectSchema>(factory_, *out_, *err_);
    schemaRegistrations_ = factory_.GetRegistrationCount();
  }
  return *schema_;
}

std::string InstanceModel::SaveState() {
  std::string stored = state_.Serialize(GetProject());
  if (holdsRefusedBlock_) {
    // The texts are compared, not the edits: a change that is undone before the next save still
    // returns the refused block. A save that finds a difference drops the block for good.
    if (stored == storedAtRefusal_) return refusedBlock_;
    holdsRefusedBlock_ = false;
    refusedBlock_.clear();
    storedAtRefusal_.clear();
  }
  return stored;
}

InstanceModel::RestoreResult InstanceModel::RestoreState(const std::string& block) {
  RestoreResult result;
  // An empty block is answered without RefuseRestore: no message is posted, and a block refused
  // earlier stays held.
  if (block.empty()) {
    result.status = ProjectSchema::INVALID;
    return result;
  }
  ProjectSchema& schema = GetSchema();
  // The migrated document is read as it is: parsed once, never written out and read again.
  rapidjson::Document migrated;
  const bool loadable = schema.Migrate(block, migrated);
  result.status = schema.GetStatus();
  if (!loadable) {
    RefuseRestore(block, result.status);
    return result;
  }
  // A text without a project object would load as an empty project over the user's.
  if (!migrated.IsObject() || !migrated.HasMember("project") || !migrated["project"].IsObject()) {
    result.status = ProjectSchema::INVALID;
    RefuseRestore(block, result.status);
    return result;
  }
  // Loaded apart from the tree, so a failure halfway through leaves the user's project untouched.
  auto project = std::make_unique<Project>();
  if (!state_.Deserialize(*project, migrated)) {
    result.status = ProjectSchema::INVALID;
    RefuseRestore(block, result.status);
    return result;
  }
  if (result.status == ProjectSchema::INVALID && !schema.GetInvalidDocumentPath().empty()) {
    // Older projects that the schema does not describe exactly still load, as they always have.
    CORVANE_LOG(WARNING, log::Model)
        << "The stored project does not match the project schema at '"
        << schema.GetInvalidDocumentPath() << "'; it is loaded as it is";
  }
  CompleteLayout(*project, factory_);
  {
    const data::ScopedRecordingPause pause(&GetHistory());
    // The old project leaves before the new one joins, since GetProject looks the child up by
    // type. References to the old project or its children must not be used after this.
    application_->RemoveChildGroup(&GetProject(), &callerId_);
    application_->AddChildGroup(std::move(project));
  }
  // The recorded steps belong to the project that was just removed.
  GetHistory().Clear();
  holdsRefusedBlock_ = false;
  refusedBlock_.clear();
  storedAtRefusal_.clear();
  // Status may still be INVALID here, after a mere schema mismatch, so it is this flag that tells
  // whether the project changed.
  result.replaced = true;
  // The new project has flags of its own, which have not been set from the history yet.
  ShowHistoryState();

  // A migration that stopped early does not undo the restore: the partly converted project stays
  // in the tree, and the user is warned.
  if (schema.GetReachedVersion() != ProjectSchema::kCurrentVersion) {
    *err_ << "ERROR: Project migration stopped at version " << schema.GetReachedVersion()
          << std::endl;
    CORVANE_LOG(WARNING, log::Model)
        << "Project migration stopped at version " << schema.GetReachedVersion();
    application_->PostStatusMessage(
        Message("This project was saved by an older version and could only be partly converted.",
                "Warning", "", ""));
  }
  return result;
}

void InstanceModel::RefuseRestore(const std::string& block, std::int32_t status) {
  holdsRefusedBlock_ = true;
  refusedBlock_ = block;
  // Taken at once, as the text that SaveState compares with; a later refusal overwrites both this
  // and the block. The message below goes to the application group, outside the project that is
  // serialized.
  storedAtRefusal_ = state_.Serialize(GetProject());
  application_->PostStatusMessage(
      Message(status == ProjectSchema::NEWER
                  ? "This project was saved by a newer version and cannot be opened here; the "
                    "host keeps it unchanged."
                  : "The stored project could not be read; the host keeps it unchanged.",
              "Error", "", ""));
}

// Works on a project that is not in the tree yet, so the factory for cloning is passed in. A
// project without a song is left as it is.
void InstanceModel::CompleteLayout(Project& project, data::DataGroupFactory& factory) {
  auto* song = project.GetChildGroup<SourceSong>();
  if (song == nullptr) return;
  // The children in the order of the song's child rule, metronome first, whatever order the
  // text had: the next save then writes what this one would.
  if (Metronome* metronome = song->GetMetronome()) {
    if (song->PositionOfChildGroup(*metronome) != 0) {
      // The copy is made before the removal, after which the old pointer is not used again.
      std::unique_ptr<data::DataGroup> copy = metronome->CloneGroup(factory);
      song->RemoveChildGroup(metronome);
      song->InsertChildGroup(std::move(copy), 0);
    }
  } else {
    song->InsertChildGroup(std::make_unique<Metronome>(), 0);
  }
  if (song->GetSlicePalette() == nullptr) song->AddChildGroup(std::make_unique<SlicePalette>());
  SlicePalette& palette = *song->GetSlicePalette();
  std::vector<SlicePad*> pads = palette.GetSlicePads();
  if (pads.size() > SlicePalette::kPadCount) {
    CORVANE_LOG(WARNING, log::Model)
        << "The stored palette holds " << pads.size() << " pads; the pads after the first "
        << SlicePalette::kPadCount << " are left out";
    // Goes from the last pad down and stops at the limit: with a limit of 16 and 18 pads, i is 17,
    // then 16, and the first 16 stay.
    for (std::size_t i = pads.size(); i-- > SlicePalette::kPadCount;) {
      palette.RemoveChildGroup(pads[i]);
    }
  }
  // Counts from the number of pads found before trimming, so a palette that was too long gets none
  // added, while one with 5 pads gets the rest up to the limit.
  for (std::size_t i = pads.size(); i < SlicePalette::kPadCount; ++i) {
    palette.AddChildGroup(std::make_unique<SlicePad>());
  }
}

void InstanceModel::HistoryChanged(data::ActionList& /*list*/) { ShowHistoryState(); }

void InstanceModel::ShowHistoryState() {
  Project& project = GetProject();
  // While the history is held (an edit in progress) neither way is open.
  const bool held = GetHistory().GetHoldCount() != 0;
  project.undoAvailable.Set(!held && GetHistory().CanUndo(), &callerId_);
  project.redoAvailable.Set(!held && GetHistory().CanRedo(), &callerId_);
}

}  // namespace corvane::quillfin::model
