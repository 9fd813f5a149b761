/*
 * Turns a driver's arguments into option values and positional arguments, converts numbers to and
 * from text, and tracks failed writes to standard output. A driver registers its options before it
 * calls Parse, which hands values over through callbacks and flag references, so the variables
 * behind them must still exist then. The number parsers change their result only on success, which
 * leaves a default untouched after a refusal.
 */
#include "common/command_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace corvane::tools {

CommandLine::CommandLine(const char* program, const char* usage, const char* help)
    : program_(program), usage_(usage), help_(help) {}

void CommandLine::AddOption(const char* name, std::function<bool(const char*)> parse) {
  options_.push_back({name, std::move(parse), nullptr});
}

void CommandLine::AddFlag(const char* name, bool& set) { options_.push_back({name, {}, &set}); }

bool CommandLine::Parse(int argc, char** argv, std::size_t minPositionals,
                        std::size_t maxPositionals, int& status) {
  for (int i = 1; i < argc; ++i) {
    // A pass of its own lets --help win wherever it stands, even after an option that wants a
    // value.
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n%s", usage_, help_);
      status = std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
      return false;
    }
  }
  const auto refuse = [this, &status] {
    std::fprintf(stderr, "%s\n", usage_);
    status = 1;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A single dash does not make an option: "-5" counts as positional.
    if (std::strncmp(arg, "--", 2) != 0) {
      if (positionals_.size() == maxPositionals) return refuse();
      positionals_.emplace_back(arg);
      continue;
    }
    Option* option = nullptr;
    for (Option& candidate : options_) {
      if (candidate.name == arg) option = &candidate;
    }
    if (option == nullptr) return refuse();
    if (optionsFirstAndOnce_ && (option->seen || !positionals_.empty())) return refuse();
    option->seen = true;
    // The next word is the option's value even if it begins with "--"; testing for the end first
    // keeps ++i inside argv.
    if (option->flag != nullptr) {
      *option->flag = true;
    } else if (i + 1 == argc || !option->parse(argv[++i])) {
      return refuse();
    }
  }
  if (positionals_.size() < minPositionals) return refuse();
  return true;
}

int CommandLine::Fail(int status, const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", program_, message.c_str());
  return status;
}

bool ParseWhole(const char* text, std::int64_t minimum, std::int64_t maximum, std::int64_t& value) {
  // from_chars would accept a minus sign, so the first character must be a digit. "12a" fails
  // because rest stops at the "a".
  if (text == nullptr || *text < '0' || *text > '9') return false;
  const char* end = text + std::strlen(text);
  std::int64_t parsed = 0;
  const auto [rest, error] = std::from_chars(text, end, parsed);
  if (error != std::errc() || rest != end || parsed < minimum || parsed > maximum) return false;
  value = parsed;
  return true;
}

bool ParseDecimal(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::strlen(text);
  double parsed = 0.0;
  // The fixed format leaves an exponent unread, so "1e3" is refused; "inf" and "nan" do parse and
  // need the isfinite check.
  const auto [rest, error] = std::from_chars(text, end, parsed, std::chars_format::fixed);
  if (error != std::errc() || rest != end || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, error == std::errc() ? end : text);
}

bool Output::Write(const void* data, std::size_t size) {
  if (failed_) return false;
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) return Failed();
  return true;
}

bool Output::Finish() {
  if (failed_) return false;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Failed();
  return true;
}

bool Output::Failed() {
  // errno is read before another call can change it.
  reason_ = std::strerror(errno);
  failed_ = true;
  return false;
}

}  // namespace corvane::tools
