// Time stamps come from tags and web replies: any text gives a time at or after the epoch or -1.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane/time/iso8601.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;  // every rejected text would log a line
    return true;
  }();
  (void)quiet;
  const std::int64_t seconds =
      corvane::time::FromIso8601(std::string(reinterpret_cast<const char*>(data), size));
  if (seconds < -1 || seconds > 253402300800LL) std::abort();  // 9999-12-31T23:59:60 at most
  return 0;
}
