/*
 * Wraps one file descriptor that an OpenFile owns from opening to Close, with -1 for none. Opening
 * replaces whatever the object held, and later calls act on the descriptor, not the path, so a
 * rename or replacement of the path does not redirect them. Calls that read, write, lock, sync or
 * change attributes leave the errno of a failure in error_. FolderLock holds a folder's lock the
 * same way, for as long as it lives.
 */
#include "corvane/platform/open_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane::platform {
namespace {

FileIdentity FromStat(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.links = info.st_nlink;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  // Whole seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  identity.modifiedNanoseconds =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  identity.owner = info.st_uid;
  identity.group = info.st_gid;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  identity.mode = info.st_mode & 07777;
  return identity;
}

// Repeats a call that a signal interrupted, so a waiting lock does not fail for that reason.
// Returns 0 or the errno.
int Flock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

OpenFile::~OpenFile() { Close(); }

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), error_(other.error_) {
  // Leaves the source without a descriptor, so its destructor cannot close the one moved here.
  other.fd_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak; the self-move test keeps this
    // from closing the one to be kept.
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

OpenResult OpenFile::OpenRegular(const std::string& path, Mode mode, OpenFile& file) {
  file.Close();
  file.error_ = 0;
  // A look first keeps devices from being opened at all; the check of the opened descriptor
  // below is the one that counts.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    file.error_ = errno;
    return errno == ENOENT || errno == ENOTDIR ? OpenResult::kMissing : OpenResult::kFailed;
  }
  if (!S_ISREG(info.st_mode)) return OpenResult::kNotRegular;
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the path since the look, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int flags = (mode == Mode::kRead ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    file.error_ = errno;
    if (errno == ENOENT) return OpenResult::kMissing;
    // Something swapped in since the look (a device, a folder) may refuse the open itself.
    return errno == ENXIO || errno == EISDIR ? OpenResult::kNotRegular : OpenResult::kFailed;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenResult::kNotRegular;
  }
  // Regular files ignore the flag, but later readers of the descriptor should see plain I/O.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd_ = fd;
  return OpenResult::kOpened;
}

OpenResult OpenFile::CreateNew(const std::string& path, OpenFile& file, std::uint32_t mode) {
  file.Close();
  file.error_ = 0;
  // O_EXCL makes an existing name, even a dangling link, fail with EEXIST instead of being opened.
  // The process's umask may still clear bits of the mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    file.error_ = errno;
    return OpenResult::kFailed;
  }
  file.fd_ = fd;
  return OpenResult::kOpened;
}

// A path that leads to the open descriptor itself, for code that accepts only paths. It is valid
// in this process while the file stays open.
std::string OpenFile::AccessPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

bool OpenFile::Identify(FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error_ = errno;
    return false;
  }
  identity = FromStat(info);
  return true;
}

// Waits until the lock is free. The lock is advisory: it holds back only those who also call
// flock.
bool OpenFile::Lock() {
  error_ = Flock(fd_, LOCK_EX);
  return error_ == 0;
}

bool OpenFile::TryLock() {
  // With LOCK_NB a lock held elsewhere fails at once and leaves EWOULDBLOCK in error_.
  error_ = Flock(fd_, LOCK_EX | LOCK_NB);
  return error_ == 0;
}

long long OpenFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  ssize_t count;
  do {
    // pread leaves the file position alone, so reads here do not move where WriteAll continues.
    // The count may be less than size; 0 means the end of the file and -1 a failure.
    count = ::pread(fd_, data, size, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  if (count < 0) error_ = errno;
  return count;
}

bool OpenFile::WriteAll(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(fd_, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest. After a failure,
    // the part already written stays in the file.
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool OpenFile::Sync() {
  if (::fsync(fd_) == 0) return true;
  error_ = errno;
  return false;
}

bool OpenFile::SetOwner(std::uint32_t owner, std::uint32_t group) {
  if (::fchown(fd_, owner, group) == 0) return true;
  error_ = errno;
  return false;
}

bool OpenFile::SetMode(std::uint32_t mode) {
  if (::fchmod(fd_, mode & 07777) == 0) return true;
  error_ = errno;
  return false;
}

bool OpenFile::CopyExtendedAttributesFrom(const OpenFile& source) {
  // A null buffer of size 0 only asks how much room the names need.
  ssize_t size = ::flistxattr(source.fd_, nullptr, 0);
  if (size < 0) {
    // In the unsupported case error_ holds ENOTSUP although the result is true.
    error_ = errno;
    // A file system without extended attributes has none to lose.
    return errno == ENOTSUP;
  }
  std::vector<char> names(static_cast<std::size_t>(size));
  size = ::flistxattr(source.fd_, names.data(), names.size());
  if (size < 0) {
    error_ = errno;
    return false;
  }
  // The list may have shrunk between the two calls; the unused tail must not be read as names.
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const std::string key(name);
    // Names lie end to end, each closed by a zero byte: for "user.a" and "user.b" the offset goes
    // 0, 7, 14.
    at += key.size() + 1;
    ssize_t length = ::fgetxattr(source.fd_, name, nullptr, 0);
    if (length < 0) {
      error_ = errno;
      return false;
    }
    std::vector<char> value(static_cast<std::size_t>(length));
    length = ::fgetxattr(source.fd_, name, value.data(), value.size());
    // The flags value 0 creates the attribute or replaces it. A failure stops the copy with the
    // earlier attributes already set; attributes that only the target has are kept.
    if (length < 0 ||
        ::fsetxattr(fd_, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
      error_ = errno;
      return false;
    }
  }
  return true;
}

void OpenFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object as empty, so closing again does nothing and cannot hit a number reused by
  // another open.
  fd_ = -1;
}

// Follows symbolic links, so the identity is that of the file the path leads to at this moment,
// comparable with what Identify gives for an open one.
bool IdentifyPath(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  identity = FromStat(info);
  return true;
}

// Waits for the folder's lock. The descriptor is stored only once the lock is held, so a failed
// open or lock leaves nothing to release.
FolderLock::FolderLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (Flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FolderLock::~FolderLock() {
  // Closing the descriptor also releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

std::uint32_t EffectiveUser() { return ::geteuid(); }

}  // namespace corvane::platform
