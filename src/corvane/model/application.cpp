/*
 * Sets up the application group with its child rules, its values and the Undo and Redo commands,
 * and passes usage events to a controller. The public members are references bound to values that
 * the constructor creates. Both commands find the action list through the registry, clear the
 * status message and then step through the history. Without a registry or an action list they do
 * nothing and still answer with a default response.
 */
#include "corvane/model/application.h"

#include <utility>

#include "corvane/data/action_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_registry.h"

namespace corvane::quillfin::model {
namespace {

// Every application value lives only while the instance runs and records no undo.
constexpr bool kSkipUndo = true;
constexpr bool kTransient = true;

// In MIDI numbering the note modulo 12 picks the entry: the default base note 36 gives 0, "C", and
// 37 gives 1, "C#".
const std::vector<std::string> kMidiNotes = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};

}  // namespace

Application::Application()
    : DataGroup("application",
                "This is the main application/plugin data group which represents running instance "
                "and holds child project groups and commands to work with them",
                {{"host", ONE_TO_ONE}, {"settings", ONE_TO_ONE}, {"project", ONE_TO_ONE}}),
      supportedAudioFileExtensions(*CreateDataValue<std::vector<std::string>>(
          "SupportedAudioFileExtensions", {},
          "The current supported audio file formats (.wav / .mp3 / .flac / .aiff ... etc.)",
          kSkipUndo, kTransient)),
      outputChannelCount(*CreateDataValue<unsigned>(
          "OutputChannelCount", 16u, "Number of output channels", kSkipUndo, kTransient)),
      statusMessage(*CreateDataValue<Message>(
          "StatusMessage", Message("", "Error", "", ""),
          "Message struct for sending messages to and from the UI", kSkipUndo, kTransient)),
      midiNotes(*CreateDataValue<std::vector<std::string>>(
          "MidiNotes", kMidiNotes, "Midi notes without octave", kSkipUndo, kTransient)),
      baseMidiNote(*CreateDataValue<int>("BaseMidiNote", 36, "Trove's base midi note.", kSkipUndo,
                                         kTransient)),
      midiOctaveOffset(*CreateDataValue<int>(
          "MidiOctaveOffset", 0, "Offset for detirmining midi octave. Varies between DAWs.",
          kSkipUndo, kTransient)),
      qtAutomationRequest(*CreateDataValue<std::string>(
          "QtAutomationRequest", "",
          "Can be set to a JSON string containing arguments specifying a QML automation request. "
          "Once the request is resolved, QtAutomationResponse will be set appropriately.",
          kSkipUndo, kTransient)),
      qtAutomationResponse(*CreateDataValue<std::string>(
          "QtAutomationResponse", "",
          "Will be set to a JSON string containing the result of a QML automation request once "
          "the request resolves.",
          kSkipUndo, kTransient)) {
  // Runs after the initialiser list has created all of this group's values; a new value belongs in
  // that list, in the order of the header's members.
  RefuseUndeclaredValues();
  AddMemberCommand("Undo", "Undo previous action", &Application::OnUndo);
  AddMemberCommand("Redo", "Revert the undo action", &Application::OnRedo);
}

void Application::SendAnalyticsEvent(const std::string& category, const std::string& action,
                                     const std::string& label) {
  // The controller is looked up on each call and not kept, so attaching or replacing one takes
  // effect with the next event.
  if (AnalyticsInterface* analytics = GetController<AnalyticsInterface>()) {
    analytics->SendEvent(category, action, label);
  }
}

void Application::PostStatusMessage(Message message) {
  const data::CallerID anonymous;
  statusMessage.Set(std::move(message), &anonymous);
}

// Null as long as the group has no registry or the registry has no action list, so callers must
// test the result.
data::ActionList* Application::History() const {
  data::DataRegistry* registry = GetRegistry();
  return registry != nullptr ? registry->GetActionList() : nullptr;
}

// Sets the same four texts that the value starts with, so a cleared message looks like one that
// was never posted.
void Application::ClearStatusMessage() { PostStatusMessage(Message("", "Error", "", "")); }

data::CommandResponse Application::OnUndo(const data::DataCommand& /*command*/,
                                          const data::CallerID& /*caller*/) {
  if (data::ActionList* history = History()) {
    // Cleared before the step, so a message posted during the undo stays visible. The status value
    // skips undo, so clearing it adds no step to the history.
    ClearStatusMessage();
    history->Undo();
  }
  return data::CommandResponse();
}

data::CommandResponse Application::OnRedo(const data::DataCommand& /*command*/,
                                          const data::CallerID& /*caller*/) {
  if (data::ActionList* history = History()) {
    ClearStatusMessage();
    // A redo with nothing to repeat, or one asked for during a replay, is passed over, but the old
    // message has been cleared by then.
    if (history->CanRedo() && !history->IsReplaying()) history->Redo();
  }
  return data::CommandResponse();
}

}  // namespace corvane::quillfin::model
