/*
 * Registers itself as a glog sink for its lifetime and stores each line it is sent. The mutex
 * guards the stored lines, because send runs on whichever thread logs while a test reads.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace corvane::test {

LogCapture::LogCapture() { google::AddLogSink(this); }

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int,
                      const google::LogMessageTime&, const char* message, size_t message_len) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The text is taken by its length, as glog does not promise a terminating null.
  lines_.push_back({severity, std::string(message, message_len)});
}

// Hands out a copy, so Texts and Contains search without holding the mutex. They must not lock it
// themselves before calling this, since std::mutex is not recursive.
std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts(google::LogSeverity severity,
                                           const std::string& channel) const {
  const std::string prefix = "[" + channel + "] ";
  std::vector<std::string> texts;
  for (const LogLine& line : Lines()) {
    // For channel "net", the line "[net] up" is returned as "up".
    if (line.severity == severity && line.text.compare(0, prefix.size(), prefix) == 0)
      texts.push_back(line.text.substr(prefix.size()));
  }
  return texts;
}

int LogCapture::Count(google::LogSeverity severity, const std::string& channel) const {
  return static_cast<int>(Texts(severity, channel).size());
}

bool LogCapture::Contains(google::LogSeverity severity, const std::string& text) const {
  const auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
    // Here the whole text counts, channel prefix included.
    return line.severity == severity && line.text == text;
  });
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace corvane::test
