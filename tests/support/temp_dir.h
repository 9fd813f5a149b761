#pragma once
// A fresh temporary folder, removed with everything in it when the object goes.

#include <boost/filesystem/path.hpp>

#include <string>

#include "corvane/core/noncopyable.h"

namespace corvane::test {

class TempDir : private corvane::noncopyable {
 public:
  TempDir();
  ~TempDir();

  const boost::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of name inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  boost::filesystem::path path_;
};

// Writes text to a file, creating its parent folders.
void WriteFile(const std::string& path, const std::string& text);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Runs a shell command and returns its exit status (fails the test when it could not run).
int Run(const std::string& command);
// Runs the command and fails the test when it exits non-zero.
void MustRun(const std::string& command);
// Single quotes for the shell.
std::string Quoted(const std::string& text);

}  // namespace corvane::test
