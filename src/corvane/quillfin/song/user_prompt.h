#pragma once
// What the shell asks of the user: a message box with OK and Cancel, and a chooser for one
// existing file. Answers come back later on the message thread (or at once), never as a modal loop
// inside the caller.

#include <functional>
#include <optional>
#include <string>

namespace corvane::quillfin {

class UserPrompt {
 public:
  // A warning box with the buttons OK and Cancel.
  struct Box {
    std::string title;
    std::string text;
  };
  // Opening one existing file.
  struct FileChoice {
    std::string title;
    std::string folder;    // where the chooser starts
    std::string patterns;  // wildcards joined by ";", e.g. "*.wav;*.flac;"
  };

  using BoxAnswer = std::function<void(bool ok)>;
  // The chosen file's full path; none when the chooser was cancelled.
  using FileAnswer = std::function<void(const std::optional<std::string>& file)>;

  virtual ~UserPrompt() = default;
  virtual void ShowBox(const Box& box, BoxAnswer answer) = 0;
  virtual void ChooseFile(const FileChoice& choice, FileAnswer answer) = 0;
};

}  // namespace corvane::quillfin
