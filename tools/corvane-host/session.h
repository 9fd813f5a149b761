#pragma once
// The two things corvane-host does with a plug-in: scan it, and render with it.

#include "corvane-host/options.h"

namespace corvane::host {

// Both return the exit status and print the JSON object on standard output where they can.
int RunScan(const ScanOptions& options);
int RunRender(const RenderOptions& options);

}  // namespace corvane::host
