#pragma once
// The prompt of one plug-in instance: the framework's asynchronous message box and file chooser
// while a display is there (without one every box is cancelled, with a warning), until a host
// sets scripted answers through the vendor opcode; from then on the script answers and logs.
// Message thread only.

#include <memory>
#include <string>
#include <string_view>

#include "corvane/quillfin/song/scripted_user_prompt.h"
#include "corvane/quillfin/song/user_prompt.h"

namespace juce {
class FileChooser;
}

namespace corvane::quillfin {

class InstancePrompt : public UserPrompt {
 public:
  InstancePrompt();
  ~InstancePrompt() override;

  void ShowBox(const Box& box, BoxAnswer answer) override;
  void ChooseFile(const FileChoice& choice, FileAnswer answer) override;

  // 'Prmt': the answers of every prompt that follows; false for a text that is no script.
  bool SetScript(std::string_view json);
  // 'PLog': the prompts answered by the script.
  std::string LogJson() const { return scripted_.LogJson(); }

 private:
  bool scriptedActive_ = false;
  ScriptedUserPrompt scripted_;
  std::unique_ptr<juce::FileChooser> chooser_;  // the open chooser, kept while it shows
  std::shared_ptr<InstancePrompt*> alive_;
};

}  // namespace corvane::quillfin
