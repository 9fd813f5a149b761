#pragma once
// The user's well-known folders, as the desktop session names them.

#include <string>

namespace corvane::platform {

// The user's home folder ($HOME, else the account's entry). Empty when none is known.
std::string GetHomeFolder();

// The folder for per-user application data that stays on this machine (XDG_DATA_HOME, else
// ~/.local/share). Empty when no home folder is known.
std::string GetLocalAppDataFolder();

// The folder for per-user configuration files (XDG_CONFIG_HOME, else ~/.config). Empty when no
// home folder is known.
std::string GetConfigFolder();

// The user's Music folder (XDG_MUSIC_DIR, else the entry in user-dirs.dirs, else ~/Music). Empty
// when no home folder is known.
std::string GetMusicFolder();

}  // namespace corvane::platform
