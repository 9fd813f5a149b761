/*
 * Has sox build a short song in a fresh temporary folder, one child process per step. Later steps
 * read the files earlier ones wrote: the beat and the chord are each repeated, then mixed. The
 * folder is removed when the object is destroyed, so the song's path is of use only while the
 * object lives.
 */
#include "corvane-host/demo_song.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace corvane::host {

bool RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow the strings' own storage, so the arguments must stay unchanged until the
  // spawn call returns.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output joins standard error, which keeps its text out of the host's own
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; on failure there is no child to wait for.
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DemoSong::~DemoSong() {
  if (folder_.empty()) return;
  // With an error code given, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool DemoSong::Make(std::string& error) {
  std::error_code failed;
  std::string pattern =
      (std::filesystem::temp_directory_path(failed) / "corvane-demo-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder name.
  if (failed || mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder for the demo song";
    return false;
  }
  // Set before sox runs, so that the destructor also clears up after a failed step.
  folder_ = pattern;
  const auto in = [&](const char* name) { return folder_ + "/" + name; };
  // A click on every beat of 120 BPM, plucked chords every two seconds, mixed; -R: sox's fixed
  // seed for the plucks' noise.
  const std::vector<std::vector<std::string>> steps = {
      {"sox",          "-R",    "-D",   "-n",   "-r",     "44100", "-c",  "2",   "-b", "16",
       in("beat.wav"), "synth", "0.03", "sine", "1046.5", "vol",   "0.6", "pad", "0",  "0.47"},
      {"sox",           "-R",     "-D",    "-n",    "-r",
       "44100",         "-c",     "2",     "-b",    "16",
       in("chord.wav"), "synth",  "2",     "pluck", "130.81",
       "pluck",         "164.81", "pluck", "196",   "pluck",
       "261.63",        "vol",    "0.2"},
      {"sox", "-R", "-D", in("beat.wav"), in("beats.wav"), "repeat", "59"},
      {"sox", "-R", "-D", in("chord.wav"), in("chords.wav"), "repeat", "14"},
      {"sox", "-R", "-D", "-m", in("beats.wav"), in("chords.wav"), in("demo.wav")},
  };
  // The lengths agree: 0.03 s of click and 0.47 s of padding make one 0.5 s beat, and 60 of them
  // last 30 s, as do 15 chords of 2 s.
  for (const auto& step : steps) {
    if (!RunProgram(step)) {
      error = "sox could not make the demo song (is sox installed?)";
      return false;
    }
  }
  path_ = in("demo.wav");
  return true;
}

}  // namespace corvane::host
