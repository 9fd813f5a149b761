#include <glog/logging.h>

#include <mutex>
#include <string>

#include "corvane/log/log.h"
#include "corvane/platform/loaded_module.h"
#include "corvane/platform/program_name.h"

namespace corvane::log::internal {

void StartLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (google::IsGoogleLoggingInitialized()) return;
    // glog keeps the name, which lives in this module: a plug-in's must stay mapped.
    platform::KeepModuleLoaded(reinterpret_cast<const void*>(&StartLogging));
    FLAGS_logtostderr = true;
    static const std::string name = platform::GetProgramName();  // glog keeps the pointer
    google::InitGoogleLogging(name.c_str());
  });
}

}  // namespace corvane::log::internal
