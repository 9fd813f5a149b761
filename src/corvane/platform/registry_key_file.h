#pragma once
// A key of the current user's settings registry with its named string values, kept in one JSON
// file per key: the configuration folder, then "Corvane", then the last part of the key path
// followed by ".json", holding an object of value name to {"type": "REG_SZ", "data": text}.
// Every read reads the file, so values written by another process are seen at once. Every write
// reads, changes and writes the file whole under an exclusive lock on its folder, through a
// temporary file renamed over the old one, so two processes writing different values at the same
// time both keep theirs and a crash never leaves half a file. The folder is private to the user
// (0700), the file too (0600).

#include <optional>
#include <string>

namespace corvane::platform {

class RegistryKeyFile {
 public:
  // What a write did besides writing.
  struct WriteResult {
    bool written = false;
    // When the old file did not parse it is kept under this name (never overwritten), else empty.
    std::string setAside;
  };

  // Opens the key whose path is keyPath (parts joined by "\"), creating its folder when missing.
  // The key stays closed when no configuration folder is known, the last part of the path cannot
  // name a file, or the folder cannot be created or the user may not write into it.
  explicit RegistryKeyFile(const std::string& keyPath);

  bool IsOpen() const { return !folder_.empty(); }
  // The file that holds the key's values; empty while the key is closed.
  std::string FilePath() const;

  // The text of a string value; none when the key is closed, the file is missing or does not
  // parse, or the value is missing or not a string value.
  std::optional<std::string> ReadString(const std::string& name) const;

  // Sets a string value, keeping every other value of the file. A file that does not parse is
  // renamed aside first; nothing is written when the key is closed or the file cannot be read.
  WriteResult WriteString(const std::string& name, const std::string& text);

 private:
  std::string folder_;
  std::string fileName_;
};

}  // namespace corvane::platform
