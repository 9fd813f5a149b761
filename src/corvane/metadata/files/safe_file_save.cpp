#include "corvane/metadata/files/safe_file_save.h"

#include <boost/filesystem.hpp>

#include <system_error>

#include "corvane/log/log.h"
#include "corvane/metadata/files/temporary_copy.h"
#include "corvane/platform/file_sync.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;

// The system's text for an error number (strerror is not safe on the writers' threads).
std::string ErrorText(int code) { return std::generic_category().message(code); }

SaveResult Fail(SaveResult result, TemporaryCopy& temporary, const std::string& what,
                const std::string& reason) {
  CORVANE_LOG(WARNING, log::Metadata) << what << " '" << temporary.Path() << "': " << reason;
  temporary.Remove();
  return result;
}

}  // namespace

SaveResult SaveFileSafely(const std::string& path, const void* data, std::size_t size) {
  const fs::path target(path);
  const std::string folder =
      target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const std::string name = target.filename().string();
  // What a killed writer left behind; the caller holds the file's lock, so no live writer of it
  // is starting one meanwhile.
  RemoveStaleCopies(folder, name);

  TemporaryCopy temporary;
  std::string error;
  // A new file gets the mode any new file of the user gets.
  constexpr std::uint32_t kNewFileMode = 0666;
  if (!temporary.Create(folder, name, error, kNewFileMode)) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to create the temporary file for '" << path << "': " << error;
    return SaveResult::kCannotCreate;
  }
  if (!temporary.File().WriteAll(data, size)) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to write the temporary file",
                ErrorText(temporary.File().ErrorNumber()));
  }
  platform::FileIdentity written;
  if (!temporary.File().Identify(written) || written.size != size) {
    return Fail(
        SaveResult::kCannotWrite, temporary, "Failed to check the temporary file",
        "it holds " + std::to_string(written.size) + " of " + std::to_string(size) + " bytes");
  }
  if (!temporary.File().Sync()) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to flush the temporary file",
                ErrorText(temporary.File().ErrorNumber()));
  }
  platform::FileIdentity old;
  if (platform::IdentifyPath(path, old) && !temporary.File().SetMode(old.mode)) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to set the mode of the temporary file",
                ErrorText(temporary.File().ErrorNumber()));
  }
  boost::system::error_code code;
  fs::rename(fs::path(temporary.Path()), target, code);
  if (code) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to rename the temporary file",
                code.message() + " (to '" + path + "')");
  }
  temporary.Placed();
  // The new name must reach the disk too; the file itself is complete either way.
  if (const int sync = platform::SyncToDisk(folder)) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to flush the folder '" << folder << "': " << ErrorText(sync);
  }
  return SaveResult::kSaved;
}

}  // namespace corvane::metadata
