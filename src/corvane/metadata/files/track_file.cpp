/*
 * Turns a path into an open regular file, a byte string or a held lock. OpenTrackFile logs each
 * refusal, while ReadWholeFile stays silent and leaves its caller to tell a missing file from a
 * failed read. LockedTrack::Lock goes through OpenTrackFile, locks and identifies the descriptor,
 * then asks StillNamed whether the path still leads to that file.
 */
#include "corvane/metadata/files/track_file.h"

#include <system_error>

#include "corvane/log/log.h"

namespace corvane::metadata {
namespace {

// A file replaced between open and lock is opened again; a name that keeps changing under a
// writer is given up on.
constexpr int kLockAttempts = 100;

std::string ErrorText(int code) { return std::generic_category().message(code); }

}  // namespace

bool OpenTrackFile(const std::string& path, platform::OpenFile::Mode mode,
                   platform::OpenFile& file) {
  switch (platform::OpenFile::OpenRegular(path, mode, file)) {
    case platform::OpenResult::kOpened:
      return true;
    case platform::OpenResult::kNotRegular:
      CORVANE_LOG(WARNING, log::Metadata)
          << "'" << path << "' is not a regular file; its tags are not opened";
      return false;
    case platform::OpenResult::kMissing:
    case platform::OpenResult::kFailed:
      break;
  }
  CORVANE_LOG(WARNING, log::Metadata)
      << "Failed to open '" << path << "': " << ErrorText(file.ErrorNumber());
  return false;
}

WholeFile ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  platform::OpenFile file;
  switch (platform::OpenFile::OpenRegular(path, platform::OpenFile::Mode::kRead, file)) {
    case platform::OpenResult::kOpened:
      break;
    case platform::OpenResult::kMissing:
      return WholeFile::kMissing;
    case platform::OpenResult::kNotRegular:
      return WholeFile::kNotRegular;
    case platform::OpenResult::kFailed:
      return WholeFile::kFailed;
  }
  char buffer[1 << 16];
  for (;;) {
    // The bytes gathered so far give the next offset, so a short read leaves no gap: after 65536
    // bytes the next read starts at 65536.
    const long long count = file.ReadAt(bytes.size(), buffer, sizeof buffer);
    // The part read so far stays in bytes, so only kRead marks the content as whole.
    if (count < 0) return WholeFile::kFailed;
    if (count == 0) return WholeFile::kRead;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

bool LockedTrack::Lock(const std::string& normalisedPath) {
  path_ = normalisedPath;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (!OpenTrackFile(path_, platform::OpenFile::Mode::kRead, file_)) return false;
    if (!file_.Lock() || !file_.Identify(identity_)) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to lock '" << path_ << "': " << ErrorText(file_.ErrorNumber());
      file_.Close();
      return false;
    }
    if (StillNamed()) return true;
    // The descriptor belongs to a file that the path no longer names; the next attempt opens the
    // current one.
    file_.Close();
  }
  CORVANE_LOG(WARNING, log::Metadata)
      << "Failed to lock '" << path_ << "': it is replaced again and again";
  return false;
}

bool LockedTrack::StillNamed() const {
  platform::FileIdentity named;
  // A path that cannot be identified counts as no longer named, so for a deleted track Lock tries
  // again and the open reports it.
  return platform::IdentifyPath(path_, named) && named.SameFile(identity_);
}

}  // namespace corvane::metadata
