#include "corvane/platform/loaded_module.h"

#include <dlfcn.h>

namespace corvane::platform {

bool KeepModuleLoaded(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // Opening the module again with RTLD_NODELETE marks it never to be unmapped; the reference this
  // open takes is never given back, so later closes by the host only drop theirs.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace corvane::platform
