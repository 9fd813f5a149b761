/*
 * Passes string reads and writes on to the platform's key file and turns what a write had to set
 * aside into a logged warning.
 */
#include "corvane/quillfin/services/registry_key.h"

#include "corvane/log/log.h"

namespace corvane::quillfin {

RegistryKey::RegistryKey(const std::string& keyPath) : file_(keyPath) {}

bool RegistryKey::ReadString(const std::string& name, std::string& text) const {
  const std::optional<std::string> stored = file_.ReadString(name);
  if (!stored) return false;
  text = *stored;
  return true;
}

bool RegistryKey::WriteString(const std::string& name, const std::string& text) {
  const platform::RegistryKeyFile::WriteResult result = file_.WriteString(name, text);
  // The warning does not decide the outcome: written alone tells the caller whether the text was
  // stored.
  if (!result.setAside.empty()) {
    CORVANE_LOG(WARNING, log::Application)
        << "The settings file '" << file_.FilePath() << "' could not be read; it was kept as '"
        << result.setAside << "'";
  }
  return result.written;
}

}  // namespace corvane::quillfin
