#pragma once
// Runs a command-line tool through the shell as its outside checks run it, and captures its exit
// status, standard output and standard error.
//
//     const CommandRun run = RunCommand(dir, Quoted(CORVANE_DECODE_TOOL) + " --block 3000 " +
//     file); EXPECT_EQ(run.status, 0); EXPECT_EQ(run.ErrLines().back(), "{...}");

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::test {

struct CommandRun {
  // The exit status; -1 when the command did not exit by itself (a signal).
  int status = -1;
  std::string out;
  std::string err;

  // Standard error cut into lines, without their line ends.
  std::vector<std::string> ErrLines() const;
  // The last line of standard error, or empty.
  std::string LastErrLine() const;
  // Standard output read as native 32-bit floats (a trailing partial value is dropped).
  std::vector<float> OutFloats() const;
};

// Runs `command` (a shell command line, its words quoted as needed) with standard output and
// standard error sent to files in `dir`. The redirections follow the command line, so they apply
// to its last command. With `stdoutPath` given, standard output goes there instead and `out`
// stays empty (a file the test reads itself, or /dev/full).
CommandRun RunCommand(const TempDir& dir, const std::string& command,
                      const std::string& stdoutPath = "");

// The lines of a text, without their line ends; a last line without one counts too.
std::vector<std::string> Lines(const std::string& text);
// Bytes read as native 32-bit floats (raw float audio); a trailing partial value is dropped.
std::vector<float> Floats(const std::string& bytes);

}  // namespace corvane::test
