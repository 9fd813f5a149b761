#pragma once
// Saves a whole file so that a full disk or a crash never leaves it truncated: the bytes go to a
// temporary file in the same folder (a locked TemporaryCopy, so that one a killed writer left is
// removed by the next save), which is flushed to the disk, checked and then renamed over the old
// file. Used for the XML sidecar and the overview file, under the sidecar's lock.

#include <cstddef>
#include <string>

namespace corvane::metadata {

enum class SaveResult {
  kSaved,
  kCannotCreate,  // no temporary file could be made in the folder
  kCannotWrite,   // writing, flushing, checking or renaming failed; the old file is unchanged
};

// Logs the reason of a failure at WARNING on the "Metadata" channel and leaves no temporary file.
// A file that existed keeps its permission bits. Call with the file's lock held.
SaveResult SaveFileSafely(const std::string& path, const void* data, std::size_t size);

}  // namespace corvane::metadata
