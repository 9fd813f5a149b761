#pragma once
// The plug-in's log set-up, done once per process however many instances the host creates: lines
// go into rolling files of 1 MB in the folder "Log" of the product data folder, named after
// "corvanetrove", and to standard error; old log files beyond the newest 100 are deleted.

namespace corvane::quillfin {

constexpr const char* kLogFolderName = "Log";
constexpr const char* kLogProgramName = "corvanetrove";

// Runs the set-up the first time it is called in the process; callers on other threads wait until
// it is done, later calls return at once. A failure is logged and never ends the process: lines
// then still reach standard error. Without a product data folder (no home folder is known) lines
// go to standard error only and nothing is pruned.
void InitialiseLogging();

}  // namespace corvane::quillfin
