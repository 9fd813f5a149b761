#pragma once
// What every test driver shares that needs nothing of the product: command lines (options, then
// positional arguments; --help), one-line errors on standard error, the numbers of JSON output,
// and writes to standard output that say when they fail.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace corvane::tools {

class CommandLine {
 public:
  // usage: the line printed on standard error for bad arguments; help: the lines printed after it
  // on standard output for --help.
  CommandLine(const char* program, const char* usage, const char* help);

  // An option followed by a value, which parse accepts or refuses. Given again, the last wins.
  void AddOption(const char* name, std::function<bool(const char* value)> parse);
  // An option without a value.
  void AddFlag(const char* name, bool& set);
  // Options are taken only before the first positional argument, and each only once.
  void TakeOptionsFirstAndOnce() { optionsFirstAndOnce_ = true; }

  // True when the driver goes on with Positionals(); otherwise it exits with the status this gives
  // back in status: 0 after --help, 1 after bad arguments (the usage line on standard error).
  // Positional arguments are those not beginning with "--".
  bool Parse(int argc, char** argv, std::size_t minPositionals, std::size_t maxPositionals,
             int& status);
  const std::vector<std::string>& Positionals() const { return positionals_; }

  // "<program>: <message>" on standard error; returns status.
  int Fail(int status, const std::string& message) const;

 private:
  struct Option {
    std::string name;
    std::function<bool(const char*)> parse;  // none for a flag
    bool* flag = nullptr;
    bool seen = false;
  };

  const char* program_;
  const char* usage_;
  const char* help_;
  std::vector<Option> options_;
  std::vector<std::string> positionals_;
  bool optionsFirstAndOnce_ = false;
};

// A whole decimal number from minimum to maximum: digits only, no sign, no spaces.
bool ParseWhole(const char* text, std::int64_t minimum, std::int64_t maximum, std::int64_t& value);
// A finite plain decimal number ("128", "127.5"), read the same in every locale.
bool ParseDecimal(const char* text, double& value);

// The shortest text that reads back as the same double; null for what JSON cannot hold.
std::string JsonNumber(double value);

// Writes to standard output and remembers a failure (a full disk, a closed pipe).
class Output {
 public:
  bool Write(const void* data, std::size_t size);
  // Flushes; true when everything written has gone out.
  bool Finish();
  // The system's reason for the first failure.
  const std::string& Reason() const { return reason_; }

 private:
  bool Failed();
  bool failed_ = false;
  std::string reason_;
};

}  // namespace corvane::tools
