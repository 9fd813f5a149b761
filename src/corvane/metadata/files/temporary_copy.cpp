#include "corvane/metadata/files/temporary_copy.h"

#include <boost/filesystem.hpp>

#include <system_error>
#include <vector>

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;

constexpr char kSuffix[] = ".tmp";
// The random part of a copy's name, as fs::unique_path fills it.
constexpr char kRandomModel[] = "%%%%-%%%%-%%%%";
constexpr std::size_t kRandomLength = sizeof(kRandomModel) - 1;
constexpr std::size_t kCopyBufferBytes = 1 << 20;
constexpr int kCreateAttempts = 10;

std::string Prefix(const std::string& trackName) { return "." + trackName + "."; }

bool IsCopyName(const std::string& name, const std::string& trackName) {
  const std::string prefix = Prefix(trackName);
  const std::size_t suffix = sizeof(kSuffix) - 1;
  return name.size() == prefix.size() + kRandomLength + suffix &&
         name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

std::string ErrorText(int code) { return std::generic_category().message(code); }

}  // namespace

TemporaryCopy::~TemporaryCopy() { Remove(); }

bool TemporaryCopy::Create(const std::string& folder, const std::string& trackName,
                           std::string& error, std::uint32_t mode) {
  // A writer of another track of the same name may take a new copy for stale in the moment
  // before it is locked and remove it: such a copy is made again under another name.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    boost::system::error_code code;
    const fs::path path =
        fs::path(folder) / fs::unique_path(Prefix(trackName) + kRandomModel + kSuffix, code);
    if (code) {
      error = code.message();
      return false;
    }
    if (platform::OpenFile::CreateNew(path.string(), file_, mode) !=
        platform::OpenResult::kOpened) {
      error = "cannot create '" + path.string() + "': " + ErrorText(file_.ErrorNumber());
      return false;
    }
    path_ = path.string();
    platform::FileIdentity identity;
    if (!file_.Lock() || !file_.Identify(identity)) {
      error = "cannot lock '" + path_ + "': " + ErrorText(file_.ErrorNumber());
      Remove();
      return false;
    }
    if (identity.links > 0) return true;
    file_.Close();
    path_.clear();
  }
  error = "its copies in '" + folder + "' are removed as soon as they are made";
  return false;
}

TemporaryCopy::Copied TemporaryCopy::CopyFrom(platform::OpenFile& source,
                                              std::uint64_t expectedSize, std::string& error) {
  std::vector<char> buffer(kCopyBufferBytes);
  std::uint64_t copied = 0;
  for (;;) {
    const long long count = source.ReadAt(copied, buffer.data(), buffer.size());
    if (count < 0) {
      error = "cannot read it: " + ErrorText(source.ErrorNumber());
      return Copied::kFailed;
    }
    if (count == 0) break;
    if (!file_.WriteAll(buffer.data(), static_cast<std::size_t>(count))) {
      error = "cannot write the copy: " + ErrorText(file_.ErrorNumber());
      return Copied::kFailed;
    }
    copied += static_cast<std::uint64_t>(count);
    // A file that grows while it is copied is another program's write: no use going on.
    if (copied > expectedSize) break;
  }
  if (copied != expectedSize) {
    error = "it changed while it was copied (" + std::to_string(copied) + " bytes read of " +
            std::to_string(expectedSize) + ")";
    return Copied::kSourceChanged;
  }
  return Copied::kWhole;
}

void TemporaryCopy::Remove() {
  file_.Close();
  if (path_.empty()) return;
  boost::system::error_code ignored;
  fs::remove(fs::path(path_), ignored);
  path_.clear();
}

void RemoveStaleCopies(const std::string& folder, const std::string& trackName) {
  boost::system::error_code code;
  for (fs::directory_iterator it(fs::path(folder), code), end; !code && it != end;
       it.increment(code)) {
    if (!IsCopyName(it->path().filename().string(), trackName)) continue;
    platform::OpenFile copy;
    if (platform::OpenFile::OpenRegular(it->path().string(), platform::OpenFile::Mode::kRead,
                                        copy) != platform::OpenResult::kOpened) {
      continue;
    }
    // A live writer holds its copy locked. The copy is removed while this lock is held, so that a
    // writer that just made it and waits for its lock finds it gone and makes another.
    platform::FileIdentity held;
    platform::FileIdentity named;
    if (copy.TryLock() && copy.Identify(held) &&
        platform::IdentifyPath(it->path().string(), named) && held.SameFile(named)) {
      boost::system::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace corvane::metadata
