#pragma once
// Writing a log line: CORVANE_LOG(INFO, corvane::log::Data) << "text";
// Every line is one glog entry at INFO, WARNING or ERROR whose text is "[" + channel + "] " + text.
// The entry carries an empty source-file name and line 0, so the text alone identifies the speaker.

#include <glog/logging.h>

#include <locale>

#include "corvane/log/channels.h"

namespace corvane::log::internal {

// Initialises glog the first time a line is written, unless the program did so itself: until log
// files are set up, lines go to standard error.
void StartLogging();

// Starts logging before its message exists: glog complains about lines made before its set-up.
struct LoggingStarted {
  LoggingStarted() { StartLogging(); }
};

// One log line in the making; glog writes it when the object goes out of scope.
class Line : private LoggingStarted {
 public:
  Line(google::LogSeverity severity, Channel channel) : message_("", 0, severity) {
    // The stream starts with the global locale, which a host may have set to group thousands or
    // write a decimal comma; the texts must not depend on it.
    message_.stream().imbue(std::locale::classic());
    message_.stream() << '[' << channel.name << "] ";
  }
  std::ostream& stream() { return message_.stream(); }

 private:
  google::LogMessage message_;
};

}  // namespace corvane::log::internal

#define CORVANE_LOG(severity, channel) \
  ::corvane::log::internal::Line(::google::GLOG_##severity, (channel)).stream()
