/*
 * Routes each question either to the script or to the framework's asynchronous dialogs, and hands
 * the outcome to the caller's callback. A script takes precedence over the display check, so
 * scripted answers also work where no display exists. Without a display the callback runs before
 * the call returns; with a dialog it runs later, and only if the instance still exists.
 */
#include "corvane/quillfin/instance_prompt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "corvane/log/log.h"

namespace corvane::quillfin {
namespace {

bool HasDisplay() {
  return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

}  // namespace

// The token is owned by this object alone, so weak references to it expire when the instance is
// destroyed.
InstancePrompt::InstancePrompt() : alive_(std::make_shared<InstancePrompt*>(this)) {}

InstancePrompt::~InstancePrompt() = default;

bool InstancePrompt::SetScript(std::string_view json) {
  // A rejected text leaves the current mode as it was; once a script has been accepted, nothing
  // here switches back to dialogs.
  if (!scripted_.SetScript(json)) return false;
  scriptedActive_ = true;
  return true;
}

void InstancePrompt::ShowBox(const Box& box, BoxAnswer answer) {
  if (scriptedActive_) {
    scripted_.ShowBox(box, std::move(answer));
    return;
  }
  if (!HasDisplay()) {
    CORVANE_LOG(WARNING, log::Plugin) << "No display to ask on; taken as Cancel: " << box.text;
    if (answer) answer(false);
    return;
  }
  // The dialog can outlive the instance, so its callback holds this weak token instead of the
  // instance and drops the answer once the token has expired.
  const std::weak_ptr<InstancePrompt*> alive = alive_;
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(juce::String::fromUTF8(box.title.c_str()))
                           .withMessage(juce::String::fromUTF8(box.text.c_str()))
                           .withButton("OK")
                           .withButton("Cancel");
  juce::AlertWindow::showAsync(options, [alive, answer = std::move(answer)](int result) {
    // OK is the first button (1); Cancel and a closed box give 0.
    if (alive.lock() && answer) answer(result == 1);
  });
}

void InstancePrompt::ChooseFile(const FileChoice& choice, FileAnswer answer) {
  if (scriptedActive_) {
    scripted_.ChooseFile(choice, std::move(answer));
    return;
  }
  if (!HasDisplay()) {
    CORVANE_LOG(WARNING, log::Plugin) << "No display to choose a file on; taken as Cancel";
    if (answer) answer(std::nullopt);
    return;
  }
  // The launch returns while the dialog is still open, so the chooser is held in a member; a local
  // one would be destroyed at the end of this call.
  chooser_ =
      std::make_unique<juce::FileChooser>(juce::String::fromUTF8(choice.title.c_str()),
                                          juce::File(juce::String::fromUTF8(choice.folder.c_str())),
                                          juce::String::fromUTF8(choice.patterns.c_str()));
  const std::weak_ptr<InstancePrompt*> alive = alive_;
  chooser_->launchAsync(
      juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
      [alive, answer = std::move(answer)](const juce::FileChooser& chooser) {
        if (!alive.lock() || !answer) return;
        const juce::File file = chooser.getResult();
        // A default File is the framework's result when nothing was chosen, so it is passed on as
        // no file.
        if (file == juce::File()) {
          answer(std::nullopt);
        } else {
          answer(file.getFullPathName().toStdString());
        }
      });
}

}  // namespace corvane::quillfin
