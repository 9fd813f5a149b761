/*
 * Checks a path parser that takes its rules as a parameter, so Windows paths can be tested on any
 * platform. The POSIX rules are compared with boost::filesystem on random texts, while the Windows
 * rules are checked against written-out tables, since the library follows the platform it runs on.
 * The same grammar object answers for splitting, naming, appending and relative paths.
 */
#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>

#include <random>
#include <string>
#include <vector>

#include "corvane/filesystem/path_grammar.h"

namespace corvane::filesystem {
namespace {

namespace fs = boost::filesystem;

// Iterating over a boost path yields its root name, root directory and names in turn, which is the
// split that Elements must reproduce.
std::vector<std::string> BoostElements(const fs::path& path) {
  std::vector<std::string> elements;
  for (const fs::path& element : path) elements.push_back(element.string());
  return elements;
}

// On POSIX the grammar must agree with the path library itself, quirks included (network
// names "//host", "." for a trailing separator), on every kind of odd path.
TEST(PathGrammar, PosixRulesMatchThePathLibrary) {
  const PathGrammar grammar(PathStyle::kPosix);
  // The single slash is listed twice to make separators likelier, and joining pieces at random
  // also forms longer runs such as "///".
  const std::vector<std::string> pieces = {"/",  "/",  "//",    "a", "bc", ".",  "..",
                                           ".x", "y.", "a.b.c", ":", "C:", "\\", " "};
  // The fixed seed repeats the same sequence on each run with the same library, so a failure can
  // be reproduced.
  std::mt19937 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // Zero pieces are allowed, so empty texts and empty parts are covered too.
  std::uniform_int_distribution<int> count(0, 6);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
    std::string part;
    for (int n = count(random); n > 0; --n) part += pieces[pick(random)];
    SCOPED_TRACE("'" + text + "' and '" + part + "'");
    const fs::path path(text);
    ASSERT_EQ(grammar.Elements(text), BoostElements(path));
    ASSERT_EQ(grammar.RootName(text), path.root_name().string());
    ASSERT_EQ(grammar.HasRootDirectory(text), path.has_root_directory());
    ASSERT_EQ(grammar.Filename(text), path.filename().string());
    ASSERT_EQ(grammar.Stem(text), path.stem().string());
    ASSERT_EQ(grammar.Extension(text), path.extension().string());
    ASSERT_EQ(grammar.Append(text, part), (fs::path(text) /= fs::path(part)).string());
    // The comparison needs a root to be relative to, so texts without one skip it.
    const std::string root = grammar.RootElement(text);
    if (!root.empty()) {
      ASSERT_EQ(grammar.LexicallyRelative(text, root), path.lexically_relative(root).string());
    }
  }
}

TEST(PathGrammar, WindowsRootsAndElements) {
  const PathGrammar windows(PathStyle::kWindows);
  using Strings = std::vector<std::string>;
  struct Case {
    std::string path, rootName, rootElement;
    bool rootDirectory;
    Strings elements;
  };
  // The root element is the root name if there is one, otherwise the leading separator as written.
  // "C:a\b" has a drive but no root directory. After a root name the root directory is listed as
  // "/", while "\Music" keeps its back slash, and a trailing separator adds ".".
  const Case cases[] = {
      {"C:\\Music\\a.mp3", "C:", "C:", true, {"C:", "/", "Music", "a.mp3"}},
      {"c:/x/y.flac", "c:", "c:", true, {"c:", "/", "x", "y.flac"}},
      {"C:", "C:", "C:", false, {"C:"}},
      {"C:a\\b", "C:", "C:", false, {"C:", "a", "b"}},
      {"\\\\server\\share\\a.mp3",
       "\\\\server",
       "\\\\server",
       true,
       {"\\\\server", "/", "share", "a.mp3"}},
      {"//server/share", "//server", "//server", true, {"//server", "/", "share"}},
      {"\\Music\\a", "", "\\", true, {"\\", "Music", "a"}},
      {"a\\b\\", "", "", false, {"a", "b", "."}},
      {"a/b\\c", "", "", false, {"a", "b", "c"}},
      {"", "", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windows.RootName(c.path), c.rootName);
    EXPECT_EQ(windows.RootElement(c.path), c.rootElement);
    EXPECT_EQ(windows.HasRootDirectory(c.path), c.rootDirectory);
    EXPECT_EQ(windows.Elements(c.path), c.elements);
  }
}

TEST(PathGrammar, WindowsAppendNamesAndGenericForm) {
  const PathGrammar windows(PathStyle::kWindows);
  // No separator goes in after a bare drive, because "C:a" is relative to the drive's current
  // folder and "C:\a" is not.
  EXPECT_EQ(windows.Append("C:", "a"), "C:a");
  EXPECT_EQ(windows.Append("C:\\", "a"), "C:\\a");
  EXPECT_EQ(windows.Append("C:/x", "a"), "C:/x\\a");
  // The part brings its own separator, so none is added; the line before gets the same result by
  // inserting one.
  EXPECT_EQ(windows.Append("C:/x", "\\a"), "C:/x\\a");
  EXPECT_EQ(windows.Append("", "a"), "a");
  EXPECT_EQ(windows.Append("a", ""), "a");
  EXPECT_EQ(windows.Filename("C:\\Music\\a.b.mp3"), "a.b.mp3");
  EXPECT_EQ(windows.Stem("C:\\Music\\a.b.mp3"), "a.b");
  EXPECT_EQ(windows.Extension("C:\\Music\\a.b.mp3"), ".mp3");
  EXPECT_EQ(windows.Filename("C:track.wav"), "track.wav");
  // A trailing separator makes the last element ".", which has no extension.
  EXPECT_EQ(windows.Extension("C:\\Music\\"), "");
  // With nothing below the root, the root separator itself is the last element.
  EXPECT_EQ(windows.Filename("C:\\"), "\\");
  EXPECT_EQ(windows.GenericForm("C:\\a/b\\c"), "C:/a/b/c");
  // On POSIX a back slash is an ordinary character.
  EXPECT_EQ(PathGrammar(PathStyle::kPosix).GenericForm("a\\b/c"), "a\\b/c");
  EXPECT_EQ(PathGrammar(PathStyle::kPosix).Filename("a\\b"), "a\\b");
}

}  // namespace
}  // namespace corvane::filesystem
