#pragma once
// The plug-in's handle on its key of the user's settings registry, which holds UTF-8 texts as
// string values. Reads of a key that could not be opened fail; writes to it are lost.

#include <string>

#include "corvane/core/noncopyable.h"
#include "corvane/platform/registry_key_file.h"

namespace corvane::quillfin {

// The key of the plug-in's settings and the editor's preferences.
constexpr const char* kRegistryKeyPath = "Software\\Corvane\\Corvane Trove";

class RegistryKey : private corvane::noncopyable {
 public:
  // Opens the key, creating it when it does not exist.
  explicit RegistryKey(const std::string& keyPath = kRegistryKeyPath);

  bool IsOpen() const { return file_.IsOpen(); }

  // Reads a string value into text; false (text unchanged) when it is missing or of another type.
  bool ReadString(const std::string& name, std::string& text) const;
  // Writes a string value; true on success. A stored file that could not be read is kept aside
  // under another name, with a warning, before the first write replaces it.
  bool WriteString(const std::string& name, const std::string& text);

 private:
  platform::RegistryKeyFile file_;
};

}  // namespace corvane::quillfin
