#pragma once
// A prompt that nobody sees: it answers every box and chooser from a script the host sets, and
// keeps the prompts it was given, so a host without a screen can drive and check the dialogue.
// Script: {"box": "ok" or "cancel", "file": path or null}. The log is a JSON array of
// {"kind": "box", "title", "text", "answer"} and {"kind": "file", "title", "folder", "patterns",
// "answer"} in the order shown. Message thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/quillfin/song/user_prompt.h"

namespace corvane::quillfin {

class ScriptedUserPrompt : public UserPrompt {
 public:
  // Without a script every box is cancelled (and so no chooser opens).
  ScriptedUserPrompt() = default;

  // Replaces the script; false (logged, the script unchanged) for text that is not such an object.
  bool SetScript(std::string_view json);

  void ShowBox(const Box& box, BoxAnswer answer) override;
  void ChooseFile(const FileChoice& choice, FileAnswer answer) override;

  // The prompts shown so far.
  std::string LogJson() const;

 private:
  struct Entry {
    bool isBox = true;
    std::string title;
    std::string text;  // or the folder
    std::string patterns;
    std::optional<std::string> answer;  // "ok"/"cancel", or the chosen path (none: cancelled)
  };

  bool boxOk_ = false;
  std::optional<std::string> file_;
  std::vector<Entry> log_;
};

}  // namespace corvane::quillfin
