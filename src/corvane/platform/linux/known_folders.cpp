#include "corvane/platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace corvane::platform {
namespace {

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// XDG folders must be absolute; a relative value is ignored as the base directory rules ask.
bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The value of XDG_MUSIC_DIR in user-dirs.dirs: a line XDG_MUSIC_DIR="$HOME/Music" (the value
// is either absolute or relative to $HOME). Empty when the file or the line is missing.
std::string ConfigFolderOf(const std::string& home) {
  const std::string config = GetEnvironment("XDG_CONFIG_HOME");
  if (IsAbsolute(config)) return config;
  return home.empty() ? std::string() : home + "/.config";
}

std::string ReadUserDirsMusic(const std::string& home) {
  const std::string config = ConfigFolderOf(home);
  std::ifstream file(config + "/user-dirs.dirs");
  const std::string key = "XDG_MUSIC_DIR=\"";
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string::size_type close = line.find('"', key.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(key.size(), close - key.size());
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (IsAbsolute(value)) found = value;  // the last valid line wins, as for a shell
  }
  return found;
}

}  // namespace

std::string GetHomeFolder() {
  std::string home = GetEnvironment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::string GetLocalAppDataFolder() {
  const std::string data = GetEnvironment("XDG_DATA_HOME");
  if (IsAbsolute(data)) return data;
  const std::string home = GetHomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string GetConfigFolder() {
  const std::string config = GetEnvironment("XDG_CONFIG_HOME");
  return IsAbsolute(config) ? config : ConfigFolderOf(GetHomeFolder());
}

std::string GetMusicFolder() {
  const std::string music = GetEnvironment("XDG_MUSIC_DIR");
  if (IsAbsolute(music)) return music;
  const std::string home = GetHomeFolder();
  if (home.empty()) return {};
  const std::string configured = ReadUserDirsMusic(home);
  return configured.empty() ? home + "/Music" : configured;
}

}  // namespace corvane::platform
