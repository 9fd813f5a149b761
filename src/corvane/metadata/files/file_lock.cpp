/*
 * Serialises writers of one file through a registry of recursive mutexes keyed by normalised path.
 * A lock registers as a user, waits for the path's mutex, and on release removes the entry if
 * nobody else uses it. The sidecar lock adds a folder lock on top.
 */
#include "corvane/metadata/files/file_lock.h"

#include <boost/filesystem.hpp>

#include "corvane/filesystem/files.h"

namespace corvane::metadata {

namespace fs = boost::filesystem;

std::mutex TagFileLock::registryMutex_;
std::map<std::string, TagFileLock::Entry> TagFileLock::registry_;

std::string NormaliseTagFilePath(const std::string& path) {
  if (path.empty()) return {};
  boost::system::error_code error;
  const fs::path canonical = fs::canonical(fs::path(path), error);
  return error ? std::string() : canonical.string();
}

std::string NormaliseNewFilePath(const std::string& path) {
  if (path.empty()) return {};
  boost::system::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return {};
  const fs::path normalised = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : normalised.string();
}

TagFileLock::TagFileLock(const std::string& normalisedPath) {
  {
    std::lock_guard<std::mutex> guard(registryMutex_);
    entry_ = registry_.try_emplace(normalisedPath).first;
    // Counted before waiting, so the entry outlives the current holder's release. The registry is
    // unlocked before the wait, so other paths are not held up.
    ++entry_->second.users;
  }
  entry_->second.mutex.lock();
  outermost_ = ++entry_->second.depth == 1;
}

TagFileLock::~TagFileLock() {
  --entry_->second.depth;
  entry_->second.mutex.unlock();
  // The user count drops last: erasing the entry destroys its mutex, which must be unlocked by
  // then.
  std::lock_guard<std::mutex> guard(registryMutex_);
  if (--entry_->second.users == 0) registry_.erase(entry_);
}

int TagFileLock::UsersOf(const std::string& normalisedPath) {
  std::lock_guard<std::mutex> guard(registryMutex_);
  const auto entry = registry_.find(normalisedPath);
  return entry == registry_.end() ? 0 : entry->second.users;
}

SidecarLock::SidecarLock(const std::string& sidecarPath)
    : lock_(NormaliseNewFilePath(sidecarPath)) {
  // A nested lock leaves the folder to the thread's outermost holder.
  if (!lock_.IsOutermost()) return;
  const std::string folder = fs::path(NormaliseNewFilePath(sidecarPath)).parent_path().string();
  // A folder that cannot be made fails the sidecar's save anyway.
  if (folder.empty() || !filesystem::CreateDirectories(folder)) return;
  folder_ = std::make_unique<platform::FolderLock>(folder);
}

}  // namespace corvane::metadata
