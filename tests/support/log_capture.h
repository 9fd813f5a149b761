#pragma once
// Captures the log lines written while it lives, so tests assert on exact texts and severities.

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace corvane::test {

struct LogLine {
  google::LogSeverity severity;
  std::string text;  // "[" + channel + "] " + message, without glog's prefix
};

class LogCapture : public google::LogSink, private corvane::noncopyable {
 public:
  LogCapture();
  ~LogCapture() override;

  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const google::LogMessageTime& time, const char* message,
            size_t message_len) override;

  std::vector<LogLine> Lines() const;
  // Lines of one severity whose text starts with "[" + channel + "] ".
  std::vector<std::string> Texts(google::LogSeverity severity, const std::string& channel) const;
  // How many lines of that severity and channel there are.
  int Count(google::LogSeverity severity, const std::string& channel) const;
  // Whether a line with exactly this severity and text was written.
  bool Contains(google::LogSeverity severity, const std::string& text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace corvane::test
