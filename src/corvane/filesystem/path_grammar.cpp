/*
 * Splits, compares and joins path text by its characters alone, without asking a file system.
 * FirstElementSize measures the root or first name, Elements walks on from there, and RootElement
 * and LexicallyRelative build on that list. File names are found from the other end:
 * FilenamePosition scans backwards, Filename turns a trailing separator into ".", and Stem and
 * Extension cut that name at its last dot. The style, fixed at construction, is the only state; it
 * decides whether a backslash separates and whether a colon ends an element.
 */
#include "corvane/filesystem/path_grammar.h"

namespace corvane::filesystem {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool PathGrammar::IsSeparator(char c) const {
  return c == '/' || (style_ == PathStyle::kWindows && c == '\\');
}

// The first element begins at position (past redundant leading separators) and has the size
// returned: a network name "//name", a single leading separator, or a name, which on Windows
// ends after a colon (a drive or device).
std::size_t PathGrammar::FirstElementSize(const std::string& path, std::size_t& position) const {
  position = 0;
  const std::size_t size = path.size();
  if (size == 0) return 0;
  std::size_t cur = 0;
  std::size_t length = 0;
  // Exactly two leading separators open a network name, while three or more count as one root
  // separator: "//srv/a" gives size 5 at position 0, "///a" gives size 1 at position 2.
  if (size >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (size == 2 || !IsSeparator(path[2]))) {
    cur = 2;
    length = 2;
  } else if (IsSeparator(path[0])) {
    while (cur + 1 < size && IsSeparator(path[cur + 1])) {
      ++cur;
      ++position;
    }
    return 1;
  }
  const bool windows = style_ == PathStyle::kWindows;
  while (cur < size && !(windows && path[cur] == ':') && !IsSeparator(path[cur])) {
    ++cur;
    ++length;
  }
  if (windows && cur < size && path[cur] == ':') ++length;
  return length;
}

// Expects a separator at position, steps back to the first one of its run and tells whether that
// run is the root directory: at the start of the path, after a drive such as "C:", or right after
// a network name. Position 5 in "//srv/" qualifies, position 3 in "a/b/" does not.
bool PathGrammar::IsRootSeparator(const std::string& path, std::size_t position) const {
  while (position > 0 && IsSeparator(path[position - 1])) --position;
  if (position == 0) return true;
  if (style_ == PathStyle::kWindows && position == 2 && IsAsciiLetter(path[0]) && path[1] == ':')
    return true;
  if (position < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  std::size_t first = 2;
  while (first < path.size() && !IsSeparator(path[first])) ++first;
  return first == position;
}

std::vector<std::string> PathGrammar::Elements(const std::string& path) const {
  std::vector<std::string> elements;
  std::size_t pos = 0;
  const std::size_t firstSize = FirstElementSize(path, pos);
  if (firstSize == 0) return elements;
  std::string element = path.substr(pos, firstSize);
  const std::size_t size = path.size();
  while (true) {
    elements.push_back(element);
    pos += element.size();
    if (pos == size) break;
    const bool wasNet = element.size() > 2 && IsSeparator(element[0]) && IsSeparator(element[1]) &&
                        !IsSeparator(element[2]);
    if (IsSeparator(path[pos])) {
      // The root directory is a separate element after a root name. Its one character moves pos
      // past one separator, so "C:\a" gives "C:", "/", "a".
      if (wasNet ||
          (style_ == PathStyle::kWindows && element.back() == ':' && elements.size() == 1)) {
        element = "/";
        continue;
      }
      while (pos != size && IsSeparator(path[pos])) ++pos;
      if (pos == size && !IsRootSeparator(path, pos - 1)) {
        --pos;
        element = ".";
        // The dot stands for one separator, so the walk ends after it.
        elements.push_back(element);
        break;
      }
      if (pos == size) break;
    }
    std::size_t end = pos;
    while (end < size && !IsSeparator(path[end])) ++end;
    element = path.substr(pos, end - pos);
  }
  return elements;
}

std::string PathGrammar::RootName(const std::string& path) const {
  std::size_t pos = 0;
  const std::size_t size = FirstElementSize(path, pos);
  if (size == 0) return {};
  const std::string first = path.substr(pos, size);
  const bool net = first.size() > 1 && IsSeparator(first[0]) && IsSeparator(first[1]);
  const bool device = style_ == PathStyle::kWindows && first.back() == ':';
  return net || device ? first : std::string();
}

bool PathGrammar::HasRootDirectory(const std::string& path) const {
  const std::size_t size = path.size();
  if (style_ == PathStyle::kWindows && size > 2 && path[1] == ':' && IsSeparator(path[2]))
    return true;
  // Two separators alone are a root name with no directory behind it; a longer network name needs
  // a further separator, so "//srv" has no root directory and "//srv/" has one.
  if (size == 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return false;
  if (size > 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    for (std::size_t i = 2; i < size; ++i) {
      if (IsSeparator(path[i])) return true;
    }
    return false;
  }
  return size > 0 && IsSeparator(path[0]);
}

std::string PathGrammar::RootElement(const std::string& path) const {
  if (!RootName(path).empty() || HasRootDirectory(path)) {
    const std::vector<std::string> elements = Elements(path);
    return elements.empty() ? std::string() : elements.front();
  }
  return {};
}

std::string PathGrammar::Append(const std::string& path, const std::string& part) const {
  if (part.empty()) return path;
  std::string result = path;
  // Nothing goes between a drive colon and a name: "C:" and "a" give "C:a", which Windows reads
  // relative to the current folder of that drive.
  if (!IsSeparator(part.front()) && !result.empty() && !IsSeparator(result.back()) &&
      !(style_ == PathStyle::kWindows && result.back() == ':'))
    result.push_back(PreferredSeparator());
  return result + part;
}

std::string PathGrammar::LexicallyRelative(const std::string& path, const std::string& base) const {
  const std::vector<std::string> elements = Elements(path);
  const std::vector<std::string> baseElements = Elements(base);
  std::size_t common = 0;
  // Elements compare byte for byte, so "C:" and "c:" have nothing in common and the result is
  // empty.
  while (common < elements.size() && common < baseElements.size() &&
         elements[common] == baseElements[common])
    ++common;
  if (common == 0) return {};
  if (common == elements.size() && common == baseElements.size()) return ".";
  std::string result;
  for (std::size_t i = common; i < baseElements.size(); ++i) {
    const std::string& element = baseElements[i];
    // The folder that a ".." in base left is unknown from the text, so no way back can be written.
    if (element == "..") return {};
    if (!element.empty() && element != ".") result = Append(result, "..");
  }
  // Base went on with nothing but dots: "a" against "a/" is still the same folder.
  if (result.empty() && common == elements.size()) return ".";
  for (std::size_t i = common; i < elements.size(); ++i) result = Append(result, elements[i]);
  return result;
}

std::size_t PathGrammar::FilenamePosition(const std::string& path) const {
  const std::size_t end = path.size();
  if (end == 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return 0;
  if (end && IsSeparator(path[end - 1])) return end - 1;
  std::size_t pos = std::string::npos;
  for (std::size_t i = end; i-- > 0;) {
    if (IsSeparator(path[i])) {
      pos = i;
      break;
    }
  }
  if (style_ == PathStyle::kWindows && pos == std::string::npos && end > 1) {
    // The last character is left out of the search, so "C:" stays whole as a name while "C:a"
    // gives position 2.
    for (std::size_t i = end - 1; i-- > 0;) {
      if (path[i] == ':') {
        pos = i;
        break;
      }
    }
  }
  // A separator at 1 behind another at 0 belongs to a network name, which stays whole: "//srv"
  // gives 0, "/a" gives 1.
  return pos == std::string::npos || (pos == 1 && IsSeparator(path[0])) ? 0 : pos + 1;
}

std::string PathGrammar::Filename(const std::string& path) const {
  const std::size_t pos = FilenamePosition(path);
  if (!path.empty() && pos && IsSeparator(path[pos]) && !IsRootSeparator(path, pos)) return ".";
  return path.substr(pos);
}

std::string PathGrammar::Stem(const std::string& path) const {
  const std::string name = Filename(path);
  if (name == "." || name == "..") return name;
  // The last dot decides, even in front: "a.tar.gz" gives "a.tar", and ".cfg" gives an empty stem
  // with ".cfg" as its extension.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string PathGrammar::Extension(const std::string& path) const {
  const std::string name = Filename(path);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string PathGrammar::GenericForm(const std::string& path) const {
  std::string result = path;
  for (char& c : result) {
    if (IsSeparator(c)) c = '/';
  }
  return result;
}

}  // namespace corvane::filesystem
