/*
 * Checks how the user's data and music folders are found from environment variables, the
 * user-dirs.dirs file and defaults below HOME. The test moves through these sources step by step
 * in one temporary home, so each expectation depends on the variables and files set before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "corvane/filesystem/places.h"
#include "support/temp_dir.h"

namespace corvane::filesystem {
namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      // The flag separates a variable that was unset from one that was set to empty text, which
      // the saved string alone could not do.
      if (value.second) {
        setenv(name.c_str(), value.first.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Just the first call for a name records the old value; a later one would otherwise save a
    // value set by the test itself.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = {old ? old : "", old != nullptr};
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

TEST(Places, KnownFoldersFollowXdg) {
  test::TempDir home;
  // Declared after the folder and so destroyed before it, which means HOME is restored before the
  // folder goes.
  Environment env;
  env.Set("HOME", home.str().c_str());
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_MUSIC_DIR", nullptr);
  env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kLocalAppData), home.str() + "/.local/share");
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kMusic), home.str() + "/Music");
  EXPECT_EQ(GetAppDataFolder("Trove"), home.str() + "/.local/share/Corvane/Trove");

  test::WriteFile(home / ".config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kMusic), home.str() + "/Tunes");
  test::WriteFile(home / "cfg/user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/music\"\n");
  // The second file takes effect once this variable points at its folder, replacing the one below
  // ".config".
  env.Set("XDG_CONFIG_HOME", (home / "cfg").c_str());
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kMusic), "/srv/music");
  EXPECT_EQ(GetMetadataFolder("/home/ann/a.mp3"), "/srv/music/_Corvane_");

  env.Set("XDG_DATA_HOME", "/data/ann");
  // The variable wins over the file, which still names "/srv/music".
  env.Set("XDG_MUSIC_DIR", "/media/music");
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kLocalAppData), "/data/ann");
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kMusic), "/media/music");
  EXPECT_EQ(GetAppDataFolder("Trove"), "/data/ann/Corvane/Trove");
  // Relative values are not XDG folders.
  env.Set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kLocalAppData), home.str() + "/.local/share");
}

}  // namespace
}  // namespace corvane::filesystem
