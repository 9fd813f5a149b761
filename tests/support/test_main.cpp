// Test entry: glog initialised once so that capture sinks see every line; no log files are written
// unless a test sets them up itself.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // The C library's time zone named once, before any thread starts: with TZ unset every log line's
  // time-zone lookup frees and copies the zone's name again, under a lock of the C library that
  // ThreadSanitizer does not see, and is reported as a race. The zone stays the system's.
  setenv("TZ", ":/etc/localtime", 0);
  ::testing::InitGoogleTest(&argc, argv);
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging(argv[0]);
  FLAGS_logtostderr = false;
  FLAGS_stderrthreshold = google::GLOG_ERROR;
  for (google::LogSeverity severity :
       {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL})
    google::SetLogDestination(severity, "");
  return RUN_ALL_TESTS();
}
