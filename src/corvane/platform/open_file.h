#pragma once
// An open regular file, for code that must never block on or change anything else: a FIFO, a
// device or a socket behind a track's name is refused before and after opening (the open itself
// does not block), so no check-then-open race remains. Also the advisory whole-file lock that
// keeps writers in other processes apart, and the few attributes a saved copy must inherit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::platform {

// What fstat tells about an open file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits, set-id and sticky bits included

  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class OpenResult {
  kOpened,
  kMissing,
  kNotRegular,  // a folder, FIFO, device or socket
  kFailed,      // errorNumber says why
};

class OpenFile {
 public:
  enum class Mode { kRead, kReadWrite };

  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens an existing regular file; follows symbolic links.
  static OpenResult OpenRegular(const std::string& path, Mode mode, OpenFile& file);
  // Creates a new file that did not exist, open for reading and writing, with the mode (less the
  // process's umask).
  static OpenResult CreateNew(const std::string& path, OpenFile& file, std::uint32_t mode = 0600);

  bool IsOpen() const { return fd_ >= 0; }
  // The system's error number of the last failed call (of the open itself too).
  int ErrorNumber() const { return error_; }
  // A name that opens exactly this file (not whatever the original path names by now), for
  // libraries that open files by name.
  std::string AccessPath() const;

  bool Identify(FileIdentity& identity);
  // The advisory lock on the whole file, exclusive; waits for other holders. TryLock does not wait.
  bool Lock();
  bool TryLock();

  // Reads up to size bytes from the offset; the count read (0 at the end), -1 on an error.
  long long ReadAt(std::uint64_t offset, void* data, std::size_t size);
  // Appends at the file's position.
  bool WriteAll(const void* data, std::size_t size);
  bool Sync();

  bool SetOwner(std::uint32_t owner, std::uint32_t group);
  bool SetMode(std::uint32_t mode);
  // Copies every extended attribute of source (ACLs included) to this file; false when one cannot
  // be read or set.
  bool CopyExtendedAttributesFrom(const OpenFile& source);

  void Close();

 private:
  explicit OpenFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  int error_ = 0;
};

// The identity of what a path names now, links followed; false when it names nothing.
bool IdentifyPath(const std::string& path, FileIdentity& identity);

// Holds the advisory lock of a folder (writers of files that may not exist yet lock their folder).
class FolderLock {
 public:
  // Waits for the lock; IsLocked() is false when the folder cannot be opened or locked.
  explicit FolderLock(const std::string& path);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool IsLocked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The id of the calling process's effective user.
std::uint32_t EffectiveUser();

}  // namespace corvane::platform
