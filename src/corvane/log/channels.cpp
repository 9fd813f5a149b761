/*
 * Keeps the process's list of channel names and defines the built-in channels by registering them
 * during static initialisation. Registration and lookup go through GetRegistry and hold its mutex
 * while they scan the names. The list stores the callers' pointers, not copies of the text.
 */
#include "corvane/log/channels.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace corvane::log {
namespace {

// Function-local so that registrations from other libraries' static initialisers find it built.
struct Registry {
  std::mutex mutex;
  std::vector<const char*> names;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

Channel RegisterChannel(const char* name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const char* known : registry.names) {
    // A repeated name gets the pointer registered first, so the list holds no duplicates.
    if (std::strcmp(known, name) == 0) return Channel{known};
  }
  registry.names.push_back(name);
  return Channel{name};
}

bool IsRegisteredChannel(const char* name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const char* known : registry.names) {
    if (std::strcmp(known, name) == 0) return true;
  }
  return false;
}

// These are set at run time, so a static initialiser in another source file may run before them;
// it should call RegisterChannel rather than read one of these constants.
const Channel Analysis = RegisterChannel("Analysis");
const Channel Application = RegisterChannel("Application");
const Channel Audio = RegisterChannel("Audio");
const Channel Core = RegisterChannel("Core");
const Channel Data = RegisterChannel("Data");
const Channel Engine = RegisterChannel("Engine");
const Channel Filesystem = RegisterChannel("Filesystem");
const Channel Log = RegisterChannel("Log");
const Channel Metadata = RegisterChannel("Metadata");
const Channel Model = RegisterChannel("Model");
const Channel MusicalTheory = RegisterChannel("MusicalTheory");
const Channel Network = RegisterChannel("Network");
const Channel Plugin = RegisterChannel("Plugin");
const Channel Thread = RegisterChannel("Thread");
const Channel View = RegisterChannel("View");

}  // namespace corvane::log
