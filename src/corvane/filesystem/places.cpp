/*
 * Works out where application data and sidecar metadata belong, as text only. For metadata,
 * control runs from GetMetadataFolder, which supplies the Music folder, through
 * GetMetadataFolderWithBase, which reduces the track to its root element, to
 * GetMetadataFolderOnDrive, which picks between the two.
 */
#include "corvane/filesystem/places.h"

#include "corvane/filesystem/paths.h"
#include "corvane/platform/known_folders.h"

namespace corvane::filesystem {
namespace {

// Folds A to Z by hand, independent of the locale; other bytes must match exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string GetKnownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kLocalAppData:
      return platform::GetLocalAppDataFolder();
    case KnownFolder::kMusic:
      return platform::GetMusicFolder();
  }
  return {};
}

std::string GetAppDataFolder(const std::string& part) {
  const std::string local = GetKnownFolderPath(KnownFolder::kLocalAppData);
  // JoinPath skips empty parts, so going on would give a path relative to the current folder.
  if (local.empty()) return {};
  return JoinPath({local, kMakerFolderName, part});
}

std::string GetMetadataFolderOnDrive(const std::string& baseFolder, const std::string& rootElement,
                                     PathStyle style) {
  const PathGrammar grammar(style);
  const bool hasBase = ToNativePath(baseFolder).has_value();
  std::string chosen;
  if (!hasBase) {
    if (rootElement.empty()) return {};
    chosen = rootElement;
  } else if (rootElement.empty()) {
    chosen = baseFolder;
  } else {
    // With base "C:\Music", root "c:" keeps the base and "D:" leads to "D:\_Corvane_". POSIX paths
    // such as "/home/a" and "/" both have an empty root name, so the base wins.
    const bool sameDrive =
        EqualIgnoringAsciiCase(grammar.RootName(baseFolder), grammar.RootName(rootElement));
    chosen = sameDrive ? baseFolder : rootElement;
  }
  // A bare drive gets its root directory, a folder one trailing separator.
  if (!grammar.IsSeparator(chosen.back())) chosen.push_back(grammar.PreferredSeparator());
  return chosen + kMetadataFolderName;
}

std::string GetMetadataFolderWithBase(const std::string& baseFolder, const std::string& trackPath,
                                      PathStyle style) {
  // Checked first, since an empty root element would otherwise pass for a relative track and
  // select the base folder.
  if (!ToNativePath(trackPath)) return {};
  return GetMetadataFolderOnDrive(baseFolder, GetRootElement(trackPath, style), style);
}

std::string GetMetadataFolder(const std::string& trackPath) {
  return GetMetadataFolderWithBase(GetKnownFolderPath(KnownFolder::kMusic), trackPath);
}

}  // namespace corvane::filesystem
