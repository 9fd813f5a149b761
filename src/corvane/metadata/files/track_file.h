#pragma once
// Opening a track for its tags. Only a regular file is ever opened, and without blocking: a FIFO
// or a device link named like a track would otherwise stall the reader or writer for ever. The
// opened descriptor itself is checked, so nothing can be swapped in between check and open.

#include <string>

#include "corvane/platform/open_file.h"

namespace corvane::metadata {

// Opens an existing regular file; false, logged at WARNING on "Metadata", for anything else.
bool OpenTrackFile(const std::string& path, platform::OpenFile::Mode mode,
                   platform::OpenFile& file);

enum class WholeFile { kRead, kMissing, kNotRegular, kFailed };
// Reads all of a regular file (a sidecar, an overview file) without ever opening anything else.
WholeFile ReadWholeFile(const std::string& path, std::string& bytes);

// The open track, locked against writers in this and other processes for as long as it lives.
// Since a save renames a new file over the old name, the lock is taken on what the name holds
// once the lock is won: a file that was replaced while this writer waited is opened again.
class LockedTrack {
 public:
  // Takes the lock; false, logged, when the path names no regular file or cannot be locked.
  bool Lock(const std::string& normalisedPath);

  platform::OpenFile& File() { return file_; }
  // As fstat told after the lock was won.
  const platform::FileIdentity& Identity() const { return identity_; }
  // Whether the track's name still names the locked file.
  bool StillNamed() const;

 private:
  std::string path_;
  platform::OpenFile file_;
  platform::FileIdentity identity_;
};

}  // namespace corvane::metadata
