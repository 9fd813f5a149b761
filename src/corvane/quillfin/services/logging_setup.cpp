/*
 * Points the log at files in the product data folder, at most once per process, and turns a
 * standard exception on the way into a log line.
 */
#include "corvane/quillfin/services/logging_setup.h"

#include <exception>
#include <mutex>
#include <string>

#include "corvane/log/log.h"
#include "corvane/log/log_files.h"
#include "corvane/quillfin/services/data_path.h"

namespace corvane::quillfin {

void InitialiseLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Caught inside the once call: an exception leaving it would keep the flag unset, so the next
    // caller would run the set-up again.
    try {
      // A relative "Log" would put files into, and prune, the host's working folder.
      const std::string folder = GetDataPath(kLogFolderName);
      if (folder.empty()) {
        CORVANE_LOG(WARNING, log::Application)
            << "No data folder is known: log lines go to standard error only";
        return;
      }
      log::SetUpLogFiles(folder, kLogProgramName);
    } catch (const std::exception& e) {
      CORVANE_LOG(ERROR, log::Application) << "Log files could not be set up: " << e.what();
    }
  });
}

}  // namespace corvane::quillfin
