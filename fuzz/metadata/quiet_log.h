#pragma once
// Fuzzed readers log every malformed input; only a crash is of interest here.

#include <glog/logging.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}
