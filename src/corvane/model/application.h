#pragma once
// The top group of an instance's model, "application": the values that belong to the running
// instance (never stored), the status message, "Undo" and "Redo", and the door through which the
// model sends usage events. Its children are "host", "settings" and "project".

#include <string>
#include <vector>

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"
#include "corvane/model/message.h"

namespace corvane::quillfin::model {

class Application : public data::DataGroup {
 public:
  // Implemented by the shell's application object, which records usage events.
  class AnalyticsInterface : public data::DataGroup::ControllerInterface {
   public:
    virtual void SendEvent(const std::string& category, const std::string& action,
                           const std::string& label) = 0;
  };

  Application();

  // Hands the event to the attached analytics controller; nothing without one.
  void SendAnalyticsEvent(const std::string& category, const std::string& action,
                          const std::string& label);
  // Sets "StatusMessage" under a fresh identity, so every observer hears it.
  void PostStatusMessage(Message message);

  data::DataValue<std::vector<std::string>>& supportedAudioFileExtensions;
  data::DataValue<unsigned>& outputChannelCount;
  data::DataValue<Message>& statusMessage;
  data::DataValue<std::vector<std::string>>& midiNotes;
  data::DataValue<int>& baseMidiNote;
  data::DataValue<int>& midiOctaveOffset;
  data::DataValue<std::string>& qtAutomationRequest;
  data::DataValue<std::string>& qtAutomationResponse;

 private:
  data::CommandResponse OnUndo(const data::DataCommand& command, const data::CallerID& caller);
  data::CommandResponse OnRedo(const data::DataCommand& command, const data::CallerID& caller);
  // The tree's undo history, or none.
  data::ActionList* History() const;
  void ClearStatusMessage();
};

}  // namespace corvane::quillfin::model
