/*
 * Checks a Uri from text to parts and back, along with its conversion from and to file paths, its
 * host overrides and its ordering. Parts are stored decoded and encoded again on printing, so the
 * printed text may differ from the text read. Missing schemes are logged, not thrown, and the
 * tests read those warnings through a log capture. The path tests pass the Windows style
 * explicitly and rely on the default for POSIX paths.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corvane/core/uri.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using Query = std::vector<Uri::QueryPair>;
using test::LogCapture;

// The expected parts of one text, decoded, and the text printed from them.
struct Parsed {
  std::string text, scheme, host, port, path;
  Query query;
  std::string fragment, printed;
};

// A repeated key keeps its first place and takes the last value: "b=2&&a=1&b=3+4" gives b, then a,
// and the empty piece is skipped. A key without "=" is left undecoded, so its "%20" prints as
// "%2520". The first "#" starts the fragment, and a "?" after it belongs to the fragment.
TEST(Uri, ParsesAndPrintsEachPart) {
  const Parsed cases[] = {
      {"ABC://MyHost:8080/a%20b/c?x=1&y=%3D&x=2#Frag",
       "abc",
       "myhost",
       "8080",
       "/a b/c",
       {{"x", "2"}, {"y", "="}},
       "Frag",
       "abc://myhost:8080/a%20b/c?x=2&y==#Frag"},
      {"file:///C:/Music/My%20Song.mp3",
       "file",
       "",
       "",
       "/C:/Music/My Song.mp3",
       {},
       "",
       "file:///C:/Music/My%20Song.mp3"},
      {"file:/C:/x", "file", "", "", "/C:/x", {}, "", "file:///C:/x"},
      {"content://provider:5/x", "content", "provider", "5", "/x", {}, "", "content://provider/x"},
      {"file:////server/share/a%20b.mp3",
       "file",
       "",
       "",
       "//server/share/a b.mp3",
       {},
       "",
       "file:////server/share/a%20b.mp3"},
      // The host is lower-cased before it is decoded.
      {"http://Ex%41mple.com/p?a",
       "http",
       "exAmple.com",
       "",
       "/p",
       {{"a", ""}},
       "",
       "http://exAmple.com/p?a"},
      {"x:y?a%20b", "x", "", "", "y", {{"a%20b", ""}}, "", "x:y?a%2520b"},
      {"x:y?a%20b=1", "x", "", "", "y", {{"a b", "1"}}, "", "x:y?a%20b=1"},
      {"x:y?b=2&&a=1&b=3+4", "x", "", "", "y", {{"b", "3+4"}, {"a", "1"}}, "", "x:y?b=3%2B4&a=1"},
      {"a:b//c", "a", "c", "", "", {}, "", "a://c"},
      {"m:x/y", "m", "", "", "x/y", {}, "", "m:x/y"},
      {"h://host:99?q=1#f#g", "h", "host", "99", "", {{"q", "1"}}, "f#g", "h://host:99?q=1#f#g"},
      {"h://host#?x", "h", "host", "", "", {}, "?x", "h://host#?x"},
      {"h:/", "h", "", "", "/", {}, "", "h:/"},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.text);
    const Uri uri(c.text);
    EXPECT_EQ(uri.scheme, c.scheme);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(uri.query, c.query);
    EXPECT_EQ(uri.fragment, c.fragment);
    EXPECT_EQ(uri.ToString(), c.printed);
  }
}

TEST(Uri, WarnsAboutMissingSchemes) {
  LogCapture capture;
  EXPECT_EQ(Uri("no-colon-here"), Uri());
  EXPECT_TRUE(capture.Contains(
      google::GLOG_WARNING, "[Core] The uri `no-colon-here` does not have a valid scheme prefix."));

  // Captured lines add up, so the warning above must go before silence can be checked.
  capture.Clear();
  const Uri effects(":/effects/a.qml");
  EXPECT_EQ(effects.scheme, "");
  EXPECT_EQ(effects.path, "/effects/a.qml");
  EXPECT_EQ(capture.Lines().size(), 0u);

  // The scheme is as empty as in the text before, but this path does warn.
  const Uri empty(":/x");
  EXPECT_EQ(empty.path, "/x");
  EXPECT_TRUE(
      capture.Contains(google::GLOG_WARNING, "[Core] The uri `:/x` does not have a valid scheme"));

  capture.Clear();
  EXPECT_EQ(Uri(""), Uri());
  EXPECT_EQ(capture.Lines().size(), 0u);
}

// A file uri prints "//" even without a host. Other schemes do so only with one, and without it
// the port is dropped as well; a content uri omits the port in any case.
TEST(Uri, PrintsAuthorityByScheme) {
  EXPECT_EQ(Uri("abc", "", "/x").ToString(), "abc:/x");
  EXPECT_EQ(Uri("file", "", "/x").ToString(), "file:///x");
  EXPECT_EQ(Uri("HTTP", "Host Name", "443", "/a b").ToString(), "http://host%20name:443/a%20b");
  EXPECT_EQ(Uri("http", "h", "443", "").GetSchemeAndAuthority(), "http://h:443");
  EXPECT_EQ(Uri("content", "h", "443", "/x").GetSchemeAndAuthority(), "content://h");
  EXPECT_EQ(Uri("http", "", "443", "/x").GetSchemeAndAuthority(), "http:");
  // With no scheme, host or path there is nothing to attach them to: query and fragment aren't
  // printed.
  Uri onlyQuery;
  onlyQuery.query = {{"a", "b"}};
  onlyQuery.fragment = "f";
  EXPECT_EQ(onlyQuery.ToString(), "");
}

// A drive path gains a leading slash to become a uri path and loses it on the way back.
// Backslashes become slashes for good, so the result isn't character for character what went in.
TEST(Uri, ConvertsWindowsPaths) {
  constexpr PathStyle kWindows = PathStyle::kWindows;
  const Uri drive = Uri::FromFilePath("C:\\Music\\a b.mp3", kWindows);
  EXPECT_EQ(drive.path, "/C:/Music/a b.mp3");
  EXPECT_EQ(drive.ToString(), "file:///C:/Music/a%20b.mp3");
  EXPECT_EQ(drive.GetFilePath(kWindows), "C:/Music/a b.mp3");

  // The server stays in the path and the host stays empty, hence four slashes in print: two for
  // the empty authority, two from the path.
  const Uri unc = Uri::FromFilePath("\\\\server\\share\\x.mp3", kWindows);
  EXPECT_EQ(unc.path, "//server/share/x.mp3");
  EXPECT_EQ(unc.ToString(), "file:////server/share/x.mp3");
  EXPECT_EQ(unc.GetFilePath(kWindows), "//server/share/x.mp3");

  EXPECT_EQ(Uri("file:///C:/Music/My%20Song.mp3").GetFilePath(kWindows), "C:/Music/My Song.mp3");
  EXPECT_EQ(Uri().GetFilePath(kWindows), "");
  // A drive is only a drive when no line break follows it.
  EXPECT_EQ(Uri("file", "", "/C:a\nb").GetFilePath(kWindows), "/C:a\nb");
}

TEST(Uri, ConvertsPosixPathsAsTheyAre) {
  // A backslash is an ordinary character in a POSIX name, so it is kept and printed as "%5C".
  const Uri posix = Uri::FromFilePath("/home/ann/Music/a#1?\\.flac");
  EXPECT_EQ(posix.ToString(), "file:///home/ann/Music/a%231%3F%5C.flac");
  // "#" and "?" must be encoded for this to hold; printed bare, they would start a fragment or a
  // query when read again.
  EXPECT_EQ(Uri(posix.ToString()).GetFilePath(), "/home/ann/Music/a#1?\\.flac");
  // "/C:" is a folder at the root here.
  EXPECT_EQ(Uri::FromFilePath("/C:/x").GetFilePath(), "/C:/x");
  EXPECT_EQ(Uri().GetFilePath(), "");
}

// When no scheme is found, "://" is put in front before parsing, as the warning's text shows, so
// that "host" isn't taken for the scheme.
TEST(Uri, HostOverrideMayLackTheScheme) {
  LogCapture capture;
  const Uri bare = Uri::FromHostOverride("host:443/path");
  EXPECT_EQ(bare.scheme, "");
  EXPECT_EQ(bare.host, "host");
  EXPECT_EQ(bare.port, "443");
  EXPECT_EQ(bare.path, "/path");
  EXPECT_TRUE(capture.Contains(google::GLOG_WARNING,
                               "[Core] The uri `://host:443/path` does not have a valid scheme"));

  const Uri full = Uri::FromHostOverride("https://host:443/path");
  EXPECT_EQ(full.scheme, "https");
  EXPECT_EQ(full.host, "host");
  // A one-letter or digit-bearing scheme does not count as one.
  EXPECT_EQ(Uri::FromHostOverride("h:1/x").host, "h");
  // The host is lower-cased as in any other parsed uri.
  EXPECT_EQ(Uri::FromHostOverride("C:/x").host, "c");
}

TEST(Uri, OrdersPartByPart) {
  std::vector<Uri> ordered = {
      Uri("a:/z"),          Uri("b://a/a"),       Uri("b://a:1/a"),
      Uri("b://a:1/b"),     Uri("b://a:1/b?k=1"), Uri("b://a:1/b?k=1&a=1"),
      Uri("b://a:1/b?k=2"), Uri("b://a:1/b?l=0"), Uri("b://a:1/b?l=0#f"),
      Uri("b://b/"),
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i].ToString());
    EXPECT_TRUE(ordered[i] < ordered[i + 1]);
    EXPECT_FALSE(ordered[i + 1] < ordered[i]);
    // Nothing may be less than itself, or std::map could not recognize equal keys.
    EXPECT_FALSE(ordered[i] < ordered[i]);
  }
  std::map<Uri, int> byUri;
  byUri[Uri("FILE:///C:/a.mp3")] = 1;
  byUri[Uri("file", "", "/C:/a.mp3")] = 2;
  // The parsed and the assembled uri are one key, since the scheme is lower-cased on reading; the
  // second assignment replaces the first.
  EXPECT_EQ(byUri.size(), 1u);
}

}  // namespace
}  // namespace corvane
