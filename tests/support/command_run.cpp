/*
 * Runs a shell command with its output redirected to files, then reads the files back into a
 * CommandRun whose helpers cut the text into lines or floats.
 */
#include "support/command_run.h"

#include <cstring>

namespace corvane::test {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // Without a further line end, end is npos, and substr cuts the huge count down to the rest. So
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> CommandRun::ErrLines() const { return Lines(err); }

std::string CommandRun::LastErrLine() const {
  const std::vector<std::string> lines = ErrLines();
  return lines.empty() ? std::string() : lines.back();
}

std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  // Copied because the string's bytes need not be aligned for float; 10 bytes give 2 values.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::vector<float> CommandRun::OutFloats() const { return Floats(out); }

CommandRun RunCommand(const TempDir& dir, const std::string& command,
                      const std::string& stdoutPath) {
  const std::string out = stdoutPath.empty() ? dir / "stdout" : stdoutPath;
  const std::string err = dir / "stderr";
  CommandRun run;
  run.status = Run(command + " > " + Quoted(out) + " 2> " + Quoted(err));
  if (stdoutPath.empty()) run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

}  // namespace corvane::test
