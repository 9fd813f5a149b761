#pragma once
// Makes what was written to a file, or the entries of a folder, reach the disk, so that a file
// saved under a temporary name and renamed over the old one survives a crash whole.

#include <string>

namespace corvane::platform {

// 0 when the file or folder at path has been flushed to the disk, else the system's error number.
int SyncToDisk(const std::string& path);

}  // namespace corvane::platform
