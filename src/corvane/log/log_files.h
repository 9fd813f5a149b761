#pragma once
// The log files of the process: set-up of glog's rolling files and pruning of old ones.

#include <string>

namespace corvane::log {

// How many log files survive pruning.
constexpr int kRetainedLogFileCount = 100;

// Deletes all but the newest kRetainedLogFileCount log files below folder (UTF-8 path). A log
// file is a regular file whose name matches glog's pattern (a date and time stamp, a process id
// and optionally ".log"). Links to folders are not followed and only regular files are deleted, so
// pruning never reaches outside the folder. Errors are logged on "Log"; nothing throws.
void PruneLogFiles(const std::string& folder);

// Whether a file name (without folder) has the form of a log file's name.
bool IsLogFileName(const std::string& name);

// Once per process: log into rolling files of 1 MB named after programName in folder (created if
// missing), and to standard error; then prune the folder. Later calls do nothing and return false.
// Files that roll within one second are named after the following seconds, so no line is lost.
bool SetUpLogFiles(const std::string& folder, const std::string& programName);

}  // namespace corvane::log
