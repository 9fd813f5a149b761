/*
 * Answers questions about paths given as text, and opens, reads, creates and removes what they
 * name. The text is first converted to a platform path, and text that cannot be converted counts
 * as a failure before the disk is touched. The Boost calls take an error code instead of throwing,
 * so trouble comes back as false, a failed stream or an empty string. ReadFile builds on
 * OpenInputStream; no state is kept between calls.
 */
#include "corvane/filesystem/files.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <iterator>
#include <optional>

#include "corvane/filesystem/paths.h"
#include "corvane/log/log.h"
#include "corvane/platform/file_access.h"

namespace corvane::filesystem {
namespace fs = boost::filesystem;
namespace {

// The errors that only say nothing is there.
bool IsNotFound(const boost::system::error_code& error) {
  // Comparing with the portable conditions lets one test cover each platform's own error numbers.
  return error == boost::system::errc::no_such_file_or_directory ||
         error == boost::system::errc::not_a_directory;
}

bool HasAccess(const std::string& path, platform::Access access) {
  // The conversion serves only as a validity check here; the access test receives the original
  // text, and 0 from it means access is granted.
  return ToWidePath(path) && platform::TestAccess(path, access) == 0;
}

}  // namespace

bool IsFile(const std::string& path) {
  const std::optional<NativePath> native = ToNativePath(path);
  if (!native) return false;
  boost::system::error_code error;
  const fs::file_status status = fs::status(*native, error);
  return !error && fs::is_regular_file(status);
}

bool Exists(const std::string& path) {
  const std::optional<NativePath> native = ToNativePath(path);
  if (!native) return false;
  boost::system::error_code error;
  const fs::file_status status = fs::status(*native, error);
  // A missing path also sets the error, so it must be told apart: absence is an ordinary false,
  // while something like a denied parent folder is logged and then also reported as false.
  if (error) {
    if (!IsNotFound(error)) {
      CORVANE_LOG(WARNING, log::Filesystem) << "Error occurred checking for the existence of path '"
                                            << path << "' with code " << error.value() << ".";
    }
    return false;
  }
  return fs::exists(status);
}

bool IsReadable(const std::string& path) { return HasAccess(path, platform::Access::kRead); }

bool IsWritable(const std::string& path) { return HasAccess(path, platform::Access::kWrite); }

bool IsDirectoryWritable(const std::string& path) {
  const std::optional<NativePath> native = ToNativePath(path);
  if (!native) return false;
  boost::system::error_code error;
  const fs::file_status status = fs::status(*native, error);
  if (error && !IsNotFound(error)) {
    CORVANE_LOG(WARNING, log::Filesystem)
        << "Failed to check folder '" << path << "': " << error.message();
    return false;
  }
  if (!fs::is_directory(status)) return false;
  // The probe must not be a file that is already there: opening it would truncate it.
  NativePath probe;
  for (int attempt = 0;; ++attempt) {
    probe = *native / fs::unique_path("%%%%-%%%%-%%%%-%%%%.tmp", error);
    if (error) return false;
    // The link itself is examined, because a dangling link would look absent if followed, and
    // opening it would create its target.
    const fs::file_type existing = fs::symlink_status(probe, error).type();
    if (existing == fs::file_not_found) break;
    // A folder that may not be searched cannot take a new file either.
    if (existing == fs::status_error || attempt == 8) return false;
  }
  // The inner scope closes the stream before the removal, since Windows refuses to delete a file
  // that is still open this way.
  bool good = false;
  {
    std::ofstream stream(probe.string(), std::ios::out | std::ios::binary);
    good = stream.good();
  }
  fs::remove(probe, error);  // only what the probe made; errors of the removal do not matter
  return good;
}

bool CreateDirectories(const std::string& path) {
  const std::optional<NativePath> native = ToNativePath(path);
  if (!native) return false;
  boost::system::error_code error;
  fs::create_directories(*native, error);
  // The call's own result is false when the folders already exist, so success is judged by the
  // error alone.
  return !error;
}

std::ifstream OpenInputStream(const std::string& path, std::ios::openmode mode) {
  std::ifstream stream;
  const std::optional<NativePath> native = ToNativePath(path);
  if (native) {
    stream.open(native->string(), mode | std::ios::in);
  } else {
    // Marks the unopened stream as failed, so callers find bad text with the same check as a
    // failed open.
    stream.setstate(std::ios::failbit);
  }
  return stream;
}

std::ofstream OpenOutputStream(const std::string& path) {
  std::ofstream stream;
  const std::optional<NativePath> native = ToNativePath(path);
  if (native) {
    stream.open(native->string(), std::ios::out | std::ios::binary | std::ios::trunc);
  } else {
    stream.setstate(std::ios::failbit);
  }
  return stream;
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream = OpenInputStream(path);
  if (!stream.is_open()) {
    CORVANE_LOG(WARNING, log::Filesystem) << "Could not open file for reading: \"" << path << '"';
    return {};
  }
  std::string content;
  char buffer[65536];
  // The last block is usually short, which fails the read but still leaves bytes to append. A file
  // of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(stream.gcount()));
  }
  // Reaching the end sets only the end and fail bits, so the bad bit singles out a real read
  // error; the partial content is then dropped.
  if (stream.bad()) {
    CORVANE_LOG(WARNING, log::Filesystem) << "Failed to read from file: \"" << path << '"';
    return {};
  }
  return content;
}

bool RemoveFile(const std::string& path) {
  const std::optional<NativePath> native = ToNativePath(path);
  if (!native) return false;
  boost::system::error_code error;
  const bool removed = fs::remove(*native, error);
  // A file that was already missing gives false without an error, unlike RemoveDirectory, which
  // counts absence as success.
  return removed && !error;
}

bool RemoveDirectory(const std::string& path) {
  if (path.empty()) return true;  // names nothing
  const std::optional<NativePath> native = ToNativePath(path);
  // Text that is not UTF-8 may still name a folder here: it was not removed.
  if (!native) return false;
  boost::system::error_code error;
  const fs::file_status status = fs::status(*native, error);
  if (error && !IsNotFound(error)) {
    CORVANE_LOG(WARNING, log::Filesystem) << "Failed to delete directory: " << error.message();
    return false;
  }
  // With no folder there, the result is true only if nothing at all has the name: a regular file
  // gives false, and so does a dangling link, which the followed status reports as missing.
  if (!fs::is_directory(status))
    return !fs::exists(status) && !fs::is_symlink(fs::symlink_status(*native, error));
  fs::remove_all(*native, error);
  if (error) {
    CORVANE_LOG(WARNING, log::Filesystem) << "Failed to delete directory: " << error.message();
    return false;
  }
  return true;
}

}  // namespace corvane::filesystem
