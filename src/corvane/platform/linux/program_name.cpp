#include "corvane/platform/program_name.h"

#include <errno.h>

namespace corvane::platform {

std::string GetProgramName() {
  // Set by the C library from argv[0] before main runs, so it is there for static initialisers.
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

}  // namespace corvane::platform
