// A program that uses the log the way products and test drivers do, for the tests that need a
// process of their own:
//   log_helper plain
//   log_helper files <folder> <bytes> <more bytes>: the more bytes a second later, since glog
//   names a log file by its second and cannot roll twice within one.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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
  if (mode == "files" && argc == 5) {
    if (!corvane::log::SetUpLogFiles(argv[2], "roller")) return 1;
    const std::string filler(200, 'x');
    int line = 0;
    const auto write = [&](long long bytes) {
      for (long long written = 0; written < bytes; written += 200)
        CORVANE_LOG(INFO, corvane::log::Log) << "line " << line++ << " " << filler;
    };
    write(std::atoll(argv[3]));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    write(std::atoll(argv[4]));
    CORVANE_LOG(WARNING, corvane::log::Log) << "lines " << line;
    return 0;
  }
  return 2;
}
