// A program that uses the log the way products and test drivers do, for the tests that need a
// process of their own:
//   log_helper plain
//   log_helper files <folder> <bytes>: log files set up, then that many bytes of lines at once
#include <cstdlib>
#include <string>

#include "corvane/log/log.h"
#include "corvane/log/log_files.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plain") {
    // No set-up at all: the first line starts the logging.
    CORVANE_LOG(WARNING, corvane::log::Log) << "first line";
    CORVANE_LOG(INFO, corvane::log::Log) << "second line";
    return 0;
  }
  if (mode == "files" && argc == 4) {
    if (!corvane::log::SetUpLogFiles(argv[2], "roller")) return 1;
    const std::string filler(200, 'x');
    int line = 0;
    for (long long written = 0, bytes = std::atoll(argv[3]); written < bytes; written += 200)
      CORVANE_LOG(INFO, corvane::log::Log) << "line " << line++ << " " << filler;
    CORVANE_LOG(WARNING, corvane::log::Log) << "lines " << line;
    return 0;
  }
  return 2;
}
