#include "corvane/metadata/files/safe_file_save.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "corvane/filesystem/files.h"
#include "corvane/log/log.h"
#include "corvane/platform/file_sync.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;

// The system's text for an error number (strerror is not safe on the writers' threads).
std::string ErrorText(int code) { return std::generic_category().message(code); }

// Hidden and marked as ours, so that a left-over from a killed process is easy to recognise.
fs::path TemporaryPathBeside(const fs::path& target) {
  return target.parent_path() /
         fs::unique_path("." + target.filename().string() + ".%%%%-%%%%-%%%%.tmp");
}

SaveResult Fail(SaveResult result, const fs::path& temporary, const std::string& what,
                const std::string& reason) {
  boost::system::error_code ignored;
  fs::remove(temporary, ignored);
  CORVANE_LOG(WARNING, log::Metadata) << what << " '" << temporary.string() << "': " << reason;
  return result;
}

}  // namespace

SaveResult SaveFileSafely(const std::string& path, const void* data, std::size_t size) {
  const fs::path target(path);
  boost::system::error_code error;
  const fs::path temporary = TemporaryPathBeside(target);
  {
    std::ofstream out = filesystem::OpenOutputStream(temporary.string());
    if (!out) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to create the temporary file '" << temporary.string()
          << "': " << ErrorText(errno);
      return SaveResult::kCannotCreate;
    }
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.flush();
    out.close();
    if (out.fail()) {
      return Fail(SaveResult::kCannotWrite, temporary, "Failed to write the temporary file",
                  ErrorText(errno));
    }
  }
  const auto written = fs::file_size(temporary, error);
  if (error || written != size) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to check the temporary file",
                error ? error.message() : "it holds " + std::to_string(written) + " of " +
                                              std::to_string(size) + " bytes");
  }
  if (const int code = platform::SyncToDisk(temporary.string())) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to flush the temporary file",
                ErrorText(code));
  }
  const fs::file_status old = fs::status(target, error);
  if (!error && fs::is_regular_file(old)) fs::permissions(temporary, old.permissions(), error);
  fs::rename(temporary, target, error);
  if (error) {
    return Fail(SaveResult::kCannotWrite, temporary, "Failed to rename the temporary file",
                error.message() + " (to '" + path + "')");
  }
  // The new name must reach the disk too; the file itself is complete either way.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int code = platform::SyncToDisk(folder.string())) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Failed to flush the folder '" << folder.string() << "': " << ErrorText(code);
  }
  return SaveResult::kSaved;
}

}  // namespace corvane::metadata
