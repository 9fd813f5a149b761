/*
 * Reduces a track path to its root and a list of plain names, then builds it anew from those, with
 * an empty string as the sign of refusal. TrackPathForSidecar turns network paths away and hands
 * the rest to CollapseTrackPath, which resolves the dot elements on a stack of names and finally
 * splits its own result again to compare.
 */
#include "corvane/metadata/sidecar/sidecar_path.h"

#include <vector>

#include "corvane/filesystem/path_grammar.h"
#include "corvane/log/log.h"

namespace corvane::metadata {

std::string CollapseTrackPath(const std::string& trackPath, PathStyle style) {
  const filesystem::PathGrammar grammar(style);
  if (trackPath.empty() || grammar.IsSeparator(trackPath.back())) return {};
  const std::vector<std::string> elements = grammar.Elements(trackPath);
  if (elements.empty() || elements.back() == "." || elements.back() == "..") return {};

  const std::string rootName = grammar.RootName(trackPath);
  const bool rooted = grammar.HasRootDirectory(trackPath);
  // Skips the root's elements: under Windows rules "C:\a\b" splits into "C:", "\", "a", "b", and
  // the names start at 2.
  std::size_t first = rootName.empty() ? 0 : 1;
  if (rooted) ++first;  // the root directory element

  std::vector<std::string> names;
  for (std::size_t i = first; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    if (element == ".") continue;
    if (element == "..") {
      // For "a/b/../c" the stack goes from a, b to a and then to a, c.
      if (!names.empty()) {
        names.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing lies above the root
      // Without a root, "../a" and "a/../../b" both end here.
      return {};
    }
    names.push_back(element);
  }
  // Reached when the path is a root alone, such as "C:" under Windows rules.
  if (names.empty()) return {};

  std::string collapsed = rootName;
  // Added only for a rooted path, so the drive-relative "C:a" does not turn into "C:\a".
  if (rooted) collapsed.push_back(grammar.PreferredSeparator());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) collapsed.push_back(grammar.PreferredSeparator());
    collapsed += names[i];
  }
  // A name that comes first after collapsing may read as a drive under Windows rules ("x\..\C:..\a"
  // gives "C:..\a", the drive "C:" and ".."): the result must read back as the root and names it
  // was built from.
  if (grammar.RootName(collapsed) != rootName || grammar.HasRootDirectory(collapsed) != rooted)
    return {};
  const std::vector<std::string> check = grammar.Elements(collapsed);
  // Equal counts also keep names[i - first] in range below.
  if (check.size() != first + names.size()) return {};
  for (std::size_t i = first; i < check.size(); ++i) {
    if (check[i] != names[i - first]) return {};
  }
  return collapsed;
}

std::string TrackPathForSidecar(const std::string& trackPath, PathStyle style) {
  const filesystem::PathGrammar grammar(style);
  if (trackPath.size() >= 2 && grammar.IsSeparator(trackPath[0]) &&
      grammar.IsSeparator(trackPath[1])) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "No sidecar file for the network path '" << trackPath << "'.";
    return {};
  }
  std::string collapsed = CollapseTrackPath(trackPath, style);
  if (collapsed.empty()) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "No sidecar file for '" << trackPath << "': it names no file inside its folder.";
  }
  return collapsed;
}

}  // namespace corvane::metadata
