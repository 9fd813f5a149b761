#include "corvane/log/log_files.h"

#include <glog/logging.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <utility>

#include "corvane/log/log.h"
#include "corvane/platform/loaded_module.h"

namespace corvane::log {
namespace fs = boost::filesystem;

namespace {

const std::regex& LogFileNamePattern() {
  static const std::regex pattern(R"(.*\.\d{8}-\d{6}\.[0-9]+(?:\.log)?)", std::regex::ECMAScript);
  return pattern;
}

// Log files found below a folder, oldest first; among equal times the one found later is newer.
using LogFilesByTime = std::multimap<std::int64_t, fs::path>;

LogFilesByTime CollectLogFiles(const fs::path& folder) {
  LogFilesByTime found;
  try {
    // Links are not followed: a link to a folder elsewhere would let pruning delete files there.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none);
    const fs::recursive_directory_iterator end;
    while (it != end) {
      const fs::path& path = it->path();
      if (IsLogFileName(path.filename().string())) {
        boost::system::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        std::time_t time = 0;
        if (!error && fs::is_regular_file(status)) time = fs::last_write_time(path, error);
        if (error) {
          CORVANE_LOG(WARNING, Log) << error.message();
        } else if (fs::is_regular_file(status)) {
          found.emplace_hint(found.upper_bound(time), time, path);
        }
      }
      ++it;
    }
  } catch (const fs::filesystem_error& e) {
    CORVANE_LOG(ERROR, Log) << e.what();
  }
  return found;
}

// Names each new log file after a later second than the file it follows. glog names a file after
// the second of the line that opens it and never opens one name twice, so without this every line
// written after a roll within the second in which the full file was opened would miss the files.
class RollingFileLogger final : public google::base::Logger {
 public:
  explicit RollingFileLogger(google::base::Logger* files) : files_(files) {}

  void Write(bool forceFlush, std::time_t timestamp, const char* message,
             std::size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const google::uint32 size = files_->LogSize();
    const google::uint32 limit =
        FLAGS_max_log_size > 0 && FLAGS_max_log_size < 4096 ? FLAGS_max_log_size : 1;
    const bool rolls = (size >> 20) >= limit;
    if (rolls) earliest_ = opened_ + 1;
    if (rolls || size == 0) {  // this line opens a file
      if (timestamp < earliest_) timestamp = earliest_;
      opened_ = timestamp;
    }
    files_->Write(forceFlush, timestamp, message, length);
  }
  void Flush() override { files_->Flush(); }
  google::uint32 LogSize() override { return files_->LogSize(); }

 private:
  google::base::Logger* files_;  // glog's own, which stays glog's
  std::mutex mutex_;
  std::time_t opened_ = 0;    // the second the open file is named after
  std::time_t earliest_ = 0;  // the earliest second the next file may be named after
};

}  // namespace

bool IsLogFileName(const std::string& name) { return std::regex_match(name, LogFileNamePattern()); }

void PruneLogFiles(const std::string& folder) {
  const LogFilesByTime found = CollectLogFiles(fs::path(folder));
  if (found.size() <= static_cast<std::size_t>(kRetainedLogFileCount)) return;

  // Skip the newest ones, then delete from newer to older.
  auto it = found.rbegin();
  std::advance(it, kRetainedLogFileCount);
  for (; it != found.rend(); ++it) {
    boost::system::error_code error;
    fs::remove(it->second, error);
    if (error) CORVANE_LOG(WARNING, Log) << error.message();
  }
}

bool SetUpLogFiles(const std::string& folder, const std::string& programName) {
  static std::once_flag once;
  bool first = false;
  std::call_once(once, [&] {
    first = true;
    boost::system::error_code error;
    fs::create_directories(fs::path(folder), error);
    if (error) CORVANE_LOG(ERROR, Log) << error.message();

    // glog is the process's and keeps the writers below, whose code is this module's: a host
    // that unloads the plug-in must not unmap it while glog lives.
    platform::KeepModuleLoaded(reinterpret_cast<const void*>(&SetUpLogFiles));
    if (!google::IsGoogleLoggingInitialized()) {
      static const std::string name = programName;  // glog keeps the pointer
      google::InitGoogleLogging(name.c_str());
    }
    FLAGS_max_log_size = 1;     // whole megabytes
    FLAGS_logtostderr = false;  // a line written earlier set glog up for standard error only
    FLAGS_alsologtostderr = true;
    FLAGS_stop_logging_if_full_disk = true;
    const std::string base = (fs::path(folder) / programName).string() + ".log.";
    google::SetLogDestination(google::GLOG_INFO, (base + "INFO.").c_str());
    google::SetLogDestination(google::GLOG_WARNING, (base + "WARNING.").c_str());
    google::SetLogDestination(google::GLOG_ERROR, (base + "ERROR.").c_str());
    for (google::LogSeverity severity :
         {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR})
      google::base::SetLogger(severity, new RollingFileLogger(google::base::GetLogger(severity)));
    PruneLogFiles(folder);
  });
  return first;
}

}  // namespace corvane::log
