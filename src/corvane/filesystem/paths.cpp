/*
 * Guards the lexical path rules with a conversion check, so that text which is not valid UTF-8 or
 * holds a NUL gives an empty or false result instead of an exception. Most queries call
 * ToNativePath just for that check, drop the native path and let PathGrammar work on the original
 * text in the requested style. JoinPath checks its parts one by one, because an empty part is
 * allowed there.
 */
#include "corvane/filesystem/paths.h"

#include <stdexcept>

#include "corvane/core/utf.h"
#include "corvane/log/log.h"

namespace corvane::filesystem {
namespace {

// A NUL would cut the path short in every system call: the path would name another file.
void RefuseNul(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw std::range_error("The path holds a NUL character.");
}

// Whether path text converts, logging why not. Empty text converts to the empty path.
bool Converts(const std::string& path) {
  // The converted text is thrown away, as only success matters. Exceptions other than
  // std::range_error pass through to the caller.
  try {
    RefuseNul(path);
    Utf8ToUtf16(path);
    return true;
  } catch (const std::range_error& error) {
    CORVANE_LOG(WARNING, log::Filesystem)
        << "Failed to convert path '" << path << "' to boost path: " << error.what();
    return false;
  }
}

bool IsBareDrive(const std::string& part) {
  return part.size() == 2 &&
         ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z')) &&
         part[1] == ':';
}

}  // namespace

std::optional<NativePath> ToNativePath(const std::string& path) {
  if (path.empty() || !Converts(path)) return std::nullopt;
  return NativePath(path);
}

// Empty text is not turned away here as it is in ToNativePath; it goes through the conversion.
std::optional<std::u16string> ToWidePath(const std::string& path) {
  try {
    RefuseNul(path);
    return Utf8ToUtf16(path);
  } catch (const std::range_error& error) {
    CORVANE_LOG(WARNING, log::Filesystem)
        << "Failed to convert path '" << path << "' to UTF-16: " << error.what();
    return std::nullopt;
  }
}

std::string ToGenericText(const NativePath& path) {
  return PathGrammar(kNativePathStyle).GenericForm(path.string());
}

std::string NormalisePathText(const std::string& path, PathStyle style) {
  if (!ToNativePath(path)) return {};
  return PathGrammar(style).GenericForm(path);
}

bool HasRootDirectory(const std::string& path, PathStyle style) {
  return ToNativePath(path) && PathGrammar(style).HasRootDirectory(path);
}

std::string GetRootElement(const std::string& path, PathStyle style) {
  if (!ToNativePath(path)) return {};
  return PathGrammar(style).RootElement(path);
}

std::string RemoveRootName(const std::string& path, PathStyle style) {
  if (!ToNativePath(path)) return {};
  const PathGrammar grammar(style);
  const std::string root = grammar.RootElement(path);
  if (root.empty()) return path;
  // With "C:\Music\a.mp3" the root is "C:", so the root directory stays in the result; with
  // "/music/a.mp3" the root is "/" itself and "music/a.mp3" remains.
  std::string relative = grammar.LexicallyRelative(path, root);
  // A trailing separator leaves a "." behind: the folder itself is meant.
  const std::vector<std::string> elements = grammar.Elements(relative);
  if (!elements.empty() && elements.back() == ".") {
    relative.clear();
    // Joining all but the last element drops the dot together with the separator before it: "a/."
    // becomes "a".
    for (std::size_t i = 0; i + 1 < elements.size(); ++i)
      relative = grammar.Append(relative, elements[i]);
  }
  // Elements writes the root directory after a drive as "/", so at this point the text can be
  // mixed, as in "/Music\a.mp3".
  for (char& c : relative) {
    if (grammar.IsSeparator(c)) c = grammar.PreferredSeparator();
  }
  return relative;
}

std::string JoinPath(const std::vector<std::string>& parts, PathStyle style) {
  if (parts.empty()) return {};
  const PathGrammar grammar(style);
  std::string joined = parts.front();
  if (!Converts(joined)) return {};
  // Append puts no separator after a drive colon, so without this "C:" and "Music" would join to
  // "C:Music".
  if (style == PathStyle::kWindows && IsBareDrive(joined)) joined.push_back('\\');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    // One part that fails discards what was joined so far, so callers never get a shortened path.
    if (!Converts(parts[i])) return {};
    joined = grammar.Append(joined, parts[i]);
  }
  return joined;
}

std::string GetStem(const std::string& path, PathStyle style) {
  return ToNativePath(path) ? PathGrammar(style).Stem(path) : std::string();
}

std::string GetExtension(const std::string& path, PathStyle style) {
  return ToNativePath(path) ? PathGrammar(style).Extension(path) : std::string();
}

}  // namespace corvane::filesystem
