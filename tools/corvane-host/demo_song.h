#pragma once
// The demo song a render plays when it is given no song and no state: 30 s of 120 BPM clicks under
// plucked C major chords, made by sox (with its fixed random seed, so every run makes the same
// bytes) in a temporary folder that lives as long as the object.

#include <string>
#include <vector>

namespace corvane::host {

class DemoSong {
 public:
  DemoSong() = default;
  ~DemoSong();
  DemoSong(const DemoSong&) = delete;
  DemoSong& operator=(const DemoSong&) = delete;

  // False with the reason when sox could not make it.
  bool Make(std::string& error);
  const std::string& Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// Runs a program found on PATH with the arguments, standard output to standard error; true when it
// exits with status 0.
bool RunProgram(const std::vector<std::string>& arguments);

}  // namespace corvane::host
