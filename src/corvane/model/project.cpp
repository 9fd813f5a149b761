/*
 * Declares the project group's values and its three commands. A handler checks its parameter, if
 * it takes one, then looks up the attached controller and passes the work on; it sets no value
 * itself. A refusal is answered with a message, and a request that was passed on and not refused
 * with an empty response.
 */
#include "corvane/model/project.h"

#include "corvane/model/value_constraints.h"

namespace corvane::quillfin::model {
namespace {

constexpr const char* kNoController = "No project controller is attached.";

}  // namespace

Project::Project()
    : DataGroup("project",
                "This is the main project data group that represents project as a session",
                {{"sourceSong", ONE_TO_ONE}}),
      version(
          *CreateDataValue<unsigned>("Version", kCurrentVersion, "Project version", true, false)),
      isRelocatingSourceFile(*CreateDataValue<bool>(
          "IsRelocatingSourceFile", false, "Whether the user is relocating the source file or not",
          true, true)),
      vaporwaveWaveformsActive(*CreateDataValue<bool>(
          "VaporwaveWaveformsActive", false, "Whether or not the vaporwave waveforms are active.",
          true, false)),
      undoAvailable(*CreateDataValue<bool>("UndoAvailable", false,
                                           "Whether or not the user could press the undo button.",
                                           true, true)),
      redoAvailable(*CreateDataValue<bool>("RedoAvailable", false,
                                           "Whether or not the user could press the redo button.",
                                           true, true)),
      velocitySensitive(*CreateDataValue<bool>("VelocitySensitive", false,
                                               "Whether the pad velocity affects output volume.")),
      quantize(*CreateDataValue<bool>("Quantize", false,
                                      "Whether the cue positions should be quantized.")) {
  // By now the member initialisers have created the seven values, so the declared set is complete.
  RefuseUndeclaredValues();
  // Only the current layout is ever held: an older number set by a client would make the next
  // restore run conversions over a current document.
  Constrain(version, kCurrentVersion, kCurrentVersion, kCurrentVersion);
  AddMemberCommand("LoadSourceSong", "Load the source song with the given file path",
                   &Project::OnLoadSourceSong);
  AddMemberCommand("EjectSourceSong", "Eject the current source song", &Project::OnEjectSourceSong);
  AddMemberCommand("SetQuantize", "Set the Quantize value of the project", &Project::OnSetQuantize);
}

data::CommandResponse Project::OnLoadSourceSong(const data::DataCommand& command,
                                                const data::CallerID& /*caller*/) {
  std::string path;
  if (!command.GetStringParameter("file", path)) {
    return data::CommandResponse("LoadSourceSongCommand has to specify path parameter");
  }
  Interface* controller = GetInterface();
  // A project outside the application group has no controller, so the command ends with a message
  // instead of a call through null.
  if (controller == nullptr) return data::CommandResponse(kNoController);
  // Nothing here looks at the file: false from the controller is the sign of a refused path, and
  // by the interface's contract nothing has changed then.
  if (!controller->LoadSourceSong(path)) {
    return data::CommandResponse("File needs to be valid valid with read permissions");
  }
  return data::CommandResponse();
}

data::CommandResponse Project::OnEjectSourceSong(const data::DataCommand& /*command*/,
                                                 const data::CallerID& /*caller*/) {
  Interface* controller = GetInterface();
  if (controller == nullptr) return data::CommandResponse(kNoController);
  // The call returns nothing, so the answer is a success whatever the controller found to eject.
  controller->EjectSourceSong();
  return data::CommandResponse();
}

data::CommandResponse Project::OnSetQuantize(const data::DataCommand& command,
                                             const data::CallerID& /*caller*/) {
  const data::Variant on = command.GetParameter("quantize");
  // The type is tested before Get<bool>() is called further down, so a value of another kind is
  // refused before the controller is involved.
  if (!on.Is<bool>()) {
    return data::CommandResponse("SetQuantize command has to specify quantize parameter");
  }
  Interface* controller = GetInterface();
  if (controller == nullptr) return data::CommandResponse(kNoController);
  // The controller may leave "Quantize" as it was and show a status message, so the empty response
  // means that the request was passed on, not that the value changed.
  controller->SetQuantize(on.Get<bool>());
  return data::CommandResponse();
}

}  // namespace corvane::quillfin::model
