#include "corvane/platform/registry_key_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "corvane/platform/file_sync.h"
#include "corvane/platform/known_folders.h"

namespace corvane::platform {
namespace {

constexpr const char* kMakerFolder = "Corvane";
constexpr const char* kStringType = "REG_SZ";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// How many set-aside copies of broken files may pile up before the oldest name is reused.
constexpr int kMaxSetAsideCopies = 100;

// The last part of a key path as a file name, or empty when it cannot be one.
std::string FileNameOf(const std::string& keyPath) {
  const std::string::size_type separator = keyPath.find_last_of('\\');
  const std::string last = separator == std::string::npos ? keyPath : keyPath.substr(separator + 1);
  if (last.empty() || last == "." || last == ".." ||
      last.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return {};
  return last + ".json";
}

// Creates the folder and its missing parents with mode 0700; true when it is a folder at the end.
bool MakeFolders(const std::string& folder) {
  for (std::string::size_type at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A file's whole content; none when it is missing; error set when it exists but cannot be read.
struct FileContent {
  std::optional<std::string> text;
  int error = 0;
};

FileContent ReadWhole(const std::string& path) {
  FileContent content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) content.error = errno;
    return content;
  }
  std::string text;
  char block[8192];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got > 0) {
      text.append(block, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      content.error = errno;
      break;
    }
  }
  ::close(fd);
  if (content.error == 0) content.text = std::move(text);
  return content;
}

// The file's values as an object; false when the text is not a JSON object. The parser works
// without recursion, so no nesting in a damaged file can exhaust the stack.
bool ParseValues(const std::string& text, rapidjson::Document& values) {
  values.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  return !values.HasParseError() && values.IsObject();
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Writes the text into a new temporary file beside path and renames it over path.
bool ReplaceFile(const std::string& folder, const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  temporary.assign(name.data());
  bool ok =
      ::fchmod(fd, kFileMode) == 0 && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncToDisk(folder);  // the rename itself; the new file is whole either way
  return true;
}

// Renames a file that does not parse to path + ".broken" (or ".broken.2" ... when taken), so
// that nothing the user may want back is overwritten. The new name, or empty when it failed.
std::string SetAside(const std::string& path) {
  for (int copy = 1; copy <= kMaxSetAsideCopies; ++copy) {
    std::string aside = path + ".broken";
    if (copy > 1) aside += "." + std::to_string(copy);
    struct stat status {};
    if (copy < kMaxSetAsideCopies && ::lstat(aside.c_str(), &status) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    return {};
  }
  return {};
}

// Holds an exclusive lock on a folder while it lives: every writer of the folder's files takes it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

RegistryKeyFile::RegistryKeyFile(const std::string& keyPath) {
  const std::string config = GetConfigFolder();
  const std::string fileName = FileNameOf(keyPath);
  if (config.empty() || fileName.empty()) return;
  const std::string folder = config + "/" + kMakerFolder;
  if (!MakeFolders(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) return;
  folder_ = folder;
  fileName_ = fileName;
}

std::string RegistryKeyFile::FilePath() const {
  return IsOpen() ? folder_ + "/" + fileName_ : std::string();
}

std::optional<std::string> RegistryKeyFile::ReadString(const std::string& name) const {
  if (!IsOpen()) return std::nullopt;
  const FileContent content = ReadWhole(FilePath());
  rapidjson::Document values;
  if (!content.text || !ParseValues(*content.text, values)) return std::nullopt;
  const auto entry = values.FindMember(rapidjson::StringRef(name.data(), name.size()));
  if (entry == values.MemberEnd() || !entry->value.IsObject()) return std::nullopt;
  const auto type = entry->value.FindMember("type");
  const auto data = entry->value.FindMember("data");
  if (type == entry->value.MemberEnd() || !type->value.IsString() ||
      type->value.GetString() != std::string(kStringType) || data == entry->value.MemberEnd() ||
      !data->value.IsString())
    return std::nullopt;
  return std::string(data->value.GetString(), data->value.GetStringLength());
}

RegistryKeyFile::WriteResult RegistryKeyFile::WriteString(const std::string& name,
                                                          const std::string& text) {
  WriteResult result;
  if (!IsOpen()) return result;
  const FolderLock lock(folder_);
  if (!lock.Held()) return result;

  const std::string path = FilePath();
  const FileContent content = ReadWhole(path);
  if (content.error != 0) return result;  // an unreadable file is left as it is
  rapidjson::Document values;
  if (content.text && !ParseValues(*content.text, values)) {
    result.setAside = SetAside(path);
    if (result.setAside.empty()) return result;
  }
  if (!values.IsObject()) values.SetObject();

  auto& allocator = values.GetAllocator();
  rapidjson::Value entry(rapidjson::kObjectType);
  entry.AddMember("type", rapidjson::StringRef(kStringType), allocator);
  entry.AddMember("data", rapidjson::Value(text.data(), text.size(), allocator), allocator);
  const auto found = values.FindMember(rapidjson::StringRef(name.data(), name.size()));
  if (found != values.MemberEnd()) {
    found->value = std::move(entry);
  } else {
    values.AddMember(rapidjson::Value(name.data(), name.size(), allocator), entry, allocator);
  }

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  values.Accept(writer);
  std::string serialised(buffer.GetString(), buffer.GetSize());
  serialised.push_back('\n');
  result.written = ReplaceFile(folder_, path, serialised);
  return result;
}

}  // namespace corvane::platform
