#pragma once
// The lexical rules of path text, for POSIX paths and for Windows paths (drive letters, network
// shares "\\server", both separators), as the path library defines them: root names, the root
// directory, elements, appending, file name, stem and extension. Pure functions, so Windows
// paths met in stored data behave the same on every system.

#include <string>
#include <vector>

#include "corvane/core/path_style.h"

namespace corvane::filesystem {

class PathGrammar {
 public:
  explicit PathGrammar(PathStyle style) : style_(style) {}

  bool IsSeparator(char c) const;
  char PreferredSeparator() const { return style_ == PathStyle::kWindows ? '\\' : '/'; }

  // The elements in iteration order: root name, root directory ("/" after a root name, else the
  // separator as written), the names, and "." for a trailing separator.
  std::vector<std::string> Elements(const std::string& path) const;
  // The drive ("C:") or network name ("\\server"); empty when there is none.
  std::string RootName(const std::string& path) const;
  bool HasRootDirectory(const std::string& path) const;
  // The first element when the path has a root name or a root directory, else empty.
  std::string RootElement(const std::string& path) const;
  // path with part appended: one preferred separator between them unless path is empty, ends
  // with a separator (or a drive colon) or part begins with a separator. Empty parts add nothing.
  std::string Append(const std::string& path, const std::string& part) const;
  // path made lexically relative to base, element by element; "." when they are equal, empty when
  // their first elements differ.
  std::string LexicallyRelative(const std::string& path, const std::string& base) const;
  std::string Filename(const std::string& path) const;
  std::string Stem(const std::string& path) const;
  std::string Extension(const std::string& path) const;
  // The path with every separator written as "/".
  std::string GenericForm(const std::string& path) const;

 private:
  std::size_t FirstElementSize(const std::string& path, std::size_t& position) const;
  bool IsRootSeparator(const std::string& path, std::size_t position) const;
  std::size_t FilenamePosition(const std::string& path) const;

  PathStyle style_;
};

}  // namespace corvane::filesystem
