// Two plug-in instances starting at once on two threads, each setting up the log and writing a
// line, as a host process does it. Prints its process id first, on standard output.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "corvane/log/log.h"
#include "corvane/quillfin/services/logging_setup.h"

#if defined(__SANITIZE_THREAD__)
// glog stamps every line through mktime, which resets the C library's time zone under the
// library's own lock; ThreadSanitizer does not see that lock and would take the first lines of
// two threads for a race.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

int main() {
  std::printf("pid %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  std::atomic<int> waiting{2};
  const auto instance = [&](int number) {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) {
    }
    corvane::quillfin::InitialiseLogging();
    CORVANE_LOG(INFO, corvane::log::Application) << "instance " << number;
  };
  std::thread first(instance, 1);
  std::thread second(instance, 2);
  first.join();
  second.join();
  corvane::quillfin::InitialiseLogging();
  CORVANE_LOG(WARNING, corvane::log::Plugin) << "both started";
  google::FlushLogFiles(google::GLOG_INFO);
  return 0;
}
