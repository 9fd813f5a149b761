#include "corvane/metadata/tags/safe_tag_save.h"

#include <boost/filesystem.hpp>

#include <system_error>

#include "corvane/filesystem/files.h"
#include "corvane/metadata/files/file_lock.h"
#include "corvane/log/log.h"
#include "corvane/platform/file_sync.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;

// Hidden and marked as ours, so that a left-over of a killed process is easy to recognise.
fs::path CopyPathBeside(const fs::path& target, boost::system::error_code& error) {
  return target.parent_path() /
         fs::unique_path("." + target.filename().string() + ".%%%%-%%%%-%%%%.tmp", error);
}

bool Fail(const fs::path& copy, const std::string& what, const fs::path& target) {
  boost::system::error_code ignored;
  fs::remove(copy, ignored);
  CORVANE_LOG(WARNING, log::Metadata)
      << "Failed to save the tags of '" << target.string() << "': " << what;
  return false;
}

}  // namespace

bool SaveTagsSafely(const std::string& path, const TagCopyWriter& write,
                    const TagCopyCheck& check) {
  const std::string normalised = NormaliseTagFilePath(path);
  if (normalised.empty()) return false;
  TagFileLock lock(normalised);

  const fs::path target(normalised);
  boost::system::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (error || !fs::is_regular_file(status) || !filesystem::IsWritable(normalised)) return false;

  const fs::path copy = CopyPathBeside(target, error);
  if (!error) fs::copy_file(target, copy, error);
  if (error) {
    return Fail(copy, "cannot copy it to '" + copy.string() + "': " + error.message(), target);
  }
  fs::permissions(copy, status.permissions(), error);
  if (error) {
    return Fail(copy, "cannot set the permissions of the copy: " + error.message(), target);
  }

  if (!write(copy.string())) return Fail(copy, "the tag library could not save the copy", target);
  if (!check(normalised, copy.string())) {
    return Fail(copy, "the saved copy does not read back whole", target);
  }
  if (const int code = platform::SyncToDisk(copy.string())) {
    return Fail(copy, "cannot flush the copy: " + std::generic_category().message(code), target);
  }
  fs::rename(copy, target, error);
  if (error) return Fail(copy, "cannot rename the copy over it: " + error.message(), target);

  // The new name must reach the disk too; the file itself is whole either way.
  if (const int code = platform::SyncToDisk(target.parent_path().string())) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to flush the folder '" << target.parent_path().string()
        << "': " << std::generic_category().message(code);
  }
  return true;
}

}  // namespace corvane::metadata
