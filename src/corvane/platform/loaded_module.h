#pragma once
// The shared library (or program) that holds a piece of code.

namespace corvane::platform {

// Keeps the module that holds address mapped until the process ends, however often the host
// unloads it: for code that hands process-wide services (the log library's writers) objects
// whose code lives in the module. True when the module is pinned or is the program itself.
bool KeepModuleLoaded(const void* address);

}  // namespace corvane::platform
