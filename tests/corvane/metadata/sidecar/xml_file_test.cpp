// The XML sidecar and its overview file on real files: what a write puts into the file (checked
// with xmllint), what a read takes out of hand-written files, what survives a rewrite, and that a
// broken sidecar or a failing save never costs the user the file that was there.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <vector>

#include "corvane/metadata/sidecar/xml_file.h"
#include "markers_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using namespace test;
using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// xmllint's answer to an XPath expression on a file (a string, a number or the nodes).
std::string XPath(const std::string& file, const std::string& expression) {
  // The answer goes to a folder of its own, so it cannot turn up in listings of the sidecar's
  // folder.
  TempDir scratch;
  const std::string out = scratch / "out";
  // The shell gets the expression in single quotes, so expressions must use double quotes inside.
  // Error output goes into the same file, which puts xmllint's complaint into the failure message.
  const int status = corvane::test::Run("xmllint --xpath '" + expression + "' '" + file + "' > '" +
                                        out + "' 2>&1");
  std::string text = ReadFile(out);
  // Just one newline is taken off, because a value may end in one of its own, as the text of
  // AnalysisFlags does.
  if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint ends its answer so
  return status == 0 ? text : "xmllint failed: " + text;
}

// Each helper opens a new XmlFile, so nothing is remembered between a write and the read that
// checks it: what ReadBack returns came from the disk.
class SidecarTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Folders that do not exist yet, as for a track's first sidecar.
  std::string folder = dir / "_Corvane_/Metadata/Music";
  std::string path = folder + "/a.mp3.xml";
  std::string overviewPath = folder + "/a.mp3.ovb";

  bool Write(const MetadataValues& values) { return XmlFile(path).Write(values); }
  MetadataValues ReadBack(bool expectRead = true) {
    MetadataValues values;
    EXPECT_EQ(XmlFile(path).Read(values), expectRead);
    return values;
  }
  void WriteSidecar(const std::string& text) { WriteFile(path, text); }
  std::string X(const std::string& expression) { return XPath(path, expression); }
};

// A field that is not set makes no element at all, which keeps it apart from a field set to an
// empty value.
TEST_F(SidecarTest, OnlyBpmMakesTheFoldersAndOneElement) {
  MetadataValues values;
  values.bpm = 128.0;
  ASSERT_TRUE(Write(values));
  EXPECT_EQ(X("name(/*)"), "TessikMetadata");
  EXPECT_EQ(X("count(/TessikMetadata/*)"), "1");
  EXPECT_EQ(X("string(/TessikMetadata/BPM)"), "128.000000");
  EXPECT_EQ(ReadFile(path).rfind("<TessikMetadata>", 0), 0u);  // no XML declaration
  // Neither an overview file nor a temporary file is left beside it.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"a.mp3.xml"});
}

// A write with nothing to say still creates the file and succeeds. node() also counts text and
// comments, so the root must be truly empty.
TEST_F(SidecarTest, NoFieldSetSavesTheEmptyRoot) {
  ASSERT_TRUE(Write(MetadataValues()));
  EXPECT_EQ(X("name(/*)"), "TessikMetadata");
  EXPECT_EQ(X("count(/*/node())"), "0");
  MetadataValues read = ReadBack();
  EXPECT_EQ(read, MetadataValues());
}

// Each case writes one field to a fresh sidecar, checks the element with xmllint and reads it back.
TEST_F(SidecarTest, EachFieldsElementAndItsRoundTrip) {
  struct Case {
    const char* name;
    std::function<void(MetadataValues&)> set;
    std::string xpath;
    std::string expected;
    std::function<void(const MetadataValues&)> check;
  };
  // Analysis flags are eight bytes, highest first, in base64: 1 is seven zero bytes and 01, which
  // gives AAAAAAAAAAE= and a newline. A gain goes through a 32-bit float, so 0.1 comes back as
  // 0.1f widened to double, not as 0.1. The play count of 4000000000 lies above the signed 32-bit
  // limit of 2147483647.
  const std::vector<Case> cases = {
      {"album", [](auto& v) { v.album = std::string("Rock & <Roll>"); }, "string(/*/Album)",
       "Rock & <Roll>",
       [](auto& v) { EXPECT_EQ(v.album, Optional<std::string>("Rock & <Roll>")); }},
      {"empty album leaves an empty element, read as unset",
       [](auto& v) { v.album = std::string(); }, "count(/*/Album[not(node())])", "1",
       [](auto& v) { EXPECT_FALSE(v.album.IsSet()); }},
      {"analysis flags", [](auto& v) { v.analysisFlags = std::uint64_t{1}; },
       "string(/*/AnalysisFlags)", "AAAAAAAAAAE=\n",
       [](auto& v) { EXPECT_EQ(v.analysisFlags, Optional<std::uint64_t>(1)); }},
      {"auto gain", [](auto& v) { v.autoGain = -1.5; }, "string(/*/AutoGain)", "-1.500000",
       [](auto& v) { EXPECT_EQ(v.autoGain, Optional<double>(-1.5)); }},
      {"auto gain adjust", [](auto& v) { v.autoGainAdjust = 0.25; }, "string(/*/AutoGainAdj)",
       "0.250000", [](auto& v) { EXPECT_EQ(v.autoGainAdjust, Optional<double>(0.25)); }},
      {"bpm lock", [](auto& v) { v.bpmLock = true; }, "string(/*/BpmLock)", "1",
       [](auto& v) { EXPECT_EQ(v.bpmLock, Optional<bool>(true)); }},
      {"colour is cut, not rounded",
       [](auto& v) {
         // Half of 255 is 127.5, which is cut to 127, or 7f; rounding would have given 80. The
         // colour read back therefore has 127, not the exact half that was set.
         Color c(255, 0, 0);
         c.green = 0.5;
         v.colour = c;
       },
       "string(/*/LabelColour)", "0xff7f00",
       [](auto& v) { ExpectColour(v.colour.Value(), Rgb(255, 127, 0)); }},
      {"black", [](auto& v) { v.colour = Rgb(0, 0, 0); }, "string(/*/LabelColour)", "0x0",
       [](auto& v) { ExpectColour(v.colour.Value(), Rgb(0, 0, 0)); }},
      {"title", [](auto& v) { v.title = std::string("Song"); }, "string(/*/Name)", "Song",
       [](auto& v) { EXPECT_EQ(v.title, Optional<std::string>("Song")); }},
      {"gain as a 32-bit float", [](auto& v) { v.gainDb = 0.1; }, "string(/*/GaindB)", "0.100000",
       [](auto& v) { EXPECT_EQ(v.gainDb, Optional<double>(static_cast<double>(0.1f))); }},
      {"play count", [](auto& v) { v.playCount = std::uint32_t{4000000000u}; },
       "string(/*/PlayCount)", "4000000000",
       [](auto& v) { EXPECT_EQ(v.playCount, Optional<std::uint32_t>(4000000000u)); }},
      {"album art file", [](auto& v) { v.albumArtFileName = std::string("cover.jpg"); },
       "string(/*/AlbumArt/Art/@filename)", "cover.jpg",
       [](auto& v) { EXPECT_EQ(v.albumArtFileName, Optional<std::string>("cover.jpg")); }},
      {"year", [](auto& v) { v.year = std::string("1999"); }, "string(/*/Year)", "1999",
       [](auto& v) { EXPECT_EQ(v.year, Optional<std::string>("1999")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rewrite keeps the elements already there, so the file of the previous case has to go for
    // the count of one to hold.
    boost::filesystem::remove(path);
    MetadataValues values;
    c.set(values);
    ASSERT_TRUE(Write(values));
    EXPECT_EQ(X("count(/*/*)"), "1");
    EXPECT_EQ(X(c.xpath), c.expected);
    c.check(ReadBack());
  }
}

// The fields are set out of order on purpose: the elements' order comes from the writer, not from
// the caller. The single cue brings both Markers and Loops, although no loop is set.
TEST_F(SidecarTest, NewSidecarTakesTheTableOrder) {
  MetadataValues values;
  values.year = std::string("2001");
  values.bpm = 90.0;
  values.album = std::string("A");
  values.cues[0] = Cue{MakeMarker(1, -1, Rgb(0, 0, 0)), false};
  values.playCount = std::uint32_t{3};
  values.genre = std::string("G");
  ASSERT_TRUE(Write(values));
  std::string names;
  // Seven elements are expected and eight are asked for. The eighth name is empty and adds only
  // its space, hence the two spaces at the end, which prove that nothing follows PlayCount.
  for (int i = 1; i <= 8; ++i) names += X("name(/*/*[" + std::to_string(i) + "])") + " ";
  EXPECT_EQ(names, "Album BPM Markers Loops Genre Year PlayCount  ");
}

// Hand-written sidecars: what each element gives when read.
TEST_F(SidecarTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string body;  // children of the root
    std::function<void(MetadataValues&)> before;
    std::function<void(const MetadataValues&)> check;
  };
  auto none = [](MetadataValues&) {};
  // Values that differ from the defaults let a case tell three outcomes apart: the field is set
  // anew, unset, or left as it was.
  auto presetNumbers = [](MetadataValues& v) {
    v.bpm = 100.0;
    v.playCount = std::uint32_t{5};
    v.bpmLock = true;
    v.gainDb = 2.0;
    v.album = std::string("kept");
  };
  // The type attribute decides what an entry is, not the list it stands in: type 1 under Loops is
  // still a cue, and type 9 is neither, so the cues held before stay. QQ== decodes to a single
  // byte, too few for the flags, which then read as 0 rather than as that byte.
  const std::vector<Case> cases = {
      {"LabelColour in hexadecimal", "<LabelColour>0xff0000</LabelColour>", none,
       [](auto& v) { ExpectColour(v.colour.Value(), Rgb(255, 0, 0)); }},
      {"LabelColour in decimal", "<LabelColour>16711680</LabelColour>", none,
       [](auto& v) { ExpectColour(v.colour.Value(), Rgb(255, 0, 0)); }},
      {"a refused LabelColour falls back to Label",
       "<LabelColour>-5</LabelColour><Label>255</Label>", none,
       [](auto& v) {
         // -5 is refused as a colour, so 255 from Label is used, which is 0x0000ff, blue. The same
         // text also stays the record label.
         ExpectColour(v.colour.Value(), Rgb(0, 0, 255));
         EXPECT_EQ(v.label, Optional<std::string>("255"));
       }},
      {"a record label of words sets no colour", "<Label>Warp</Label>", none,
       [](auto& v) { EXPECT_FALSE(v.colour.IsSet()); }},
      {"refused numbers unset their fields",
       "<BPM>abc</BPM><PlayCount>-1</PlayCount><BpmLock>x</BpmLock><GaindB>1e39</GaindB>",
       presetNumbers,
       [](auto& v) {
         // 1e39 is a valid double but exceeds the largest 32-bit float, about 3.4e38, so the gain
         // is refused as well.
         EXPECT_FALSE(v.bpm.IsSet());
         EXPECT_FALSE(v.playCount.IsSet());
         EXPECT_EQ(v.bpmLock, Optional<bool>(true));  // BpmLock and GaindB only set
         EXPECT_EQ(v.gainDb, Optional<double>(2.0));
       }},
      {"empty elements leave their fields", "<BPM/><PlayCount></PlayCount><Album/>", presetNumbers,
       [](auto& v) {
         EXPECT_EQ(v.bpm, Optional<double>(100.0));
         EXPECT_EQ(v.playCount, Optional<std::uint32_t>(5));
         EXPECT_EQ(v.album, Optional<std::string>("kept"));
       }},
      {"numbers as the C library reads them",
       "<BPM>  "
       "128.5xyz</BPM><PlayCount>0x10</PlayCount><BpmLock>0x0</BpmLock><AutoGain>1e999</AutoGain>"
       "<AutoGainAdj>-0x1p-2</AutoGainAdj>",
       none,
       [](auto& v) {
         // Leading spaces are skipped and trailing letters ignored, 0x10 is 16, and -0x1p-2 is
         // minus one times two to the power of -2, or -0.25. 1e999 overflows a double and leaves
         // the field unset.
         EXPECT_EQ(v.bpm, Optional<double>(128.5));
         EXPECT_EQ(v.playCount, Optional<std::uint32_t>(16));
         EXPECT_EQ(v.bpmLock, Optional<bool>(false));
         EXPECT_FALSE(v.autoGain.IsSet());
         EXPECT_EQ(v.autoGainAdjust, Optional<double>(-0.25));
       }},
      {"cue and loop children that are missing count as 0",
       "<Markers><Marker type=\"1\" index=\"70000\"/><Marker index=\"2\"/></Markers>"
       "<Loops><Loop type=\"2\" "
       "index=\"1\"><Position>5</Position><LpEnable>7</LpEnable></Loop></Loops>",
       none,
       [](auto& v) {
         // The second Marker has no type and is skipped, so one cue remains.
         ASSERT_EQ(v.cues.size(), 1u);
         // An index keeps its low 16 bits: 70000 - 65536 = 4464. A cue without LpPos gets -1,
         // while the loop below gets 0.
         ExpectMarker(v.cues.at(70000 & 0xFFFF).Value().marker, MakeMarker(0, -1, Rgb(0, 0, 0)));
         ASSERT_EQ(v.loops.size(), 1u);
         Marker loop = MakeMarker(5, 0, Rgb(0, 0, 0));
         // LpEnable holds 7, and a value other than 0 switches the loop on.
         loop.enabled = true;
         ExpectMarker(v.loops.at(1).Value(), loop);
       }},
      {"a later cue of an index wins, whichever list it is in",
       "<Markers><Marker type=\"1\" index=\"0\"><Position>1</Position></Marker></Markers>"
       "<Loops><Loop type=\"1\" index=\"0\"><Position>2</Position></Loop></Loops>",
       none, [](auto& v) { EXPECT_EQ(v.cues.at(0).Value().marker.start, 2); }},
      {"no cues read leaves the values' cues",
       "<Markers><Marker type=\"9\" index=\"0\"/></Markers>", [](auto& v) { v.cues[4] = Cue{}; },
       [](auto& v) { EXPECT_EQ(v.cues.count(4), 1u); }},
      {"beatgrid closed by a BPM",
       "<BeatGrid><BeatGridMarker><Position>0.5</Position><BeatsTillNextMarker>4</"
       "BeatsTillNextMarker>"
       "</BeatGridMarker><BeatGridMarker><Position>2.5</Position><BPM>120</BPM></BeatGridMarker>"
       "<BeatGridMarker><Position>x</Position></BeatGridMarker></BeatGrid>",
       none,
       [](auto& v) {
         ASSERT_TRUE(v.beatgrid.IsSet());
         // The marker with a BPM ends the grid and becomes its terminal, so it is not in the list.
         // The third marker comes after the end, and its unreadable position does no harm.
         EXPECT_EQ(v.beatgrid.Value().markers, (std::vector<BeatgridMarker>{{0.5f, 4}}));
         EXPECT_EQ(v.beatgrid.Value().terminalPosition, 2.5f);
         EXPECT_EQ(v.beatgrid.Value().terminalBpm, 120.0f);
       }},
      {"beatgrid without a closing marker",
       "<BeatGrid><BeatGridMarker><Position>0.5</Position><BeatsTillNextMarker>4</"
       "BeatsTillNextMarker>"
       "</BeatGridMarker></BeatGrid>",
       none, [](auto& v) { EXPECT_FALSE(v.beatgrid.IsSet()); }},
      {"the last Art wins",
       "<AlbumArt><Art filename=\"a.jpg\"/><Art/><Art filename=\"b.png\"/></AlbumArt>", none,
       [](auto& v) { EXPECT_EQ(v.albumArtFileName, Optional<std::string>("b.png")); }},
      {"short analysis flags read as 0", "<AnalysisFlags>QQ==</AnalysisFlags>", none,
       [](auto& v) { EXPECT_EQ(v.analysisFlags, Optional<std::uint64_t>(0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSidecar("<TessikMetadata>" + c.body + "</TessikMetadata>");
    MetadataValues values;
    c.before(values);
    // Refused values do not fail the read; as long as the XML parses, the result is true.
    ASSERT_TRUE(XmlFile(path).Read(values));
    c.check(values);
  }
}

// The root's name is not checked on reading nor changed on writing. A declaration that is there
// stays, whereas a new sidecar is saved without one.
TEST_F(SidecarTest, AnyRootAndItsDeclarationAreKept) {
  WriteSidecar("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Other><Genre>House</Genre></Other>\n");
  EXPECT_EQ(ReadBack().genre, Optional<std::string>("House"));
  MetadataValues values;
  values.bpm = 1.0;
  ASSERT_TRUE(Write(values));
  EXPECT_EQ(ReadFile(path).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_EQ(X("name(/*)"), "Other");
  EXPECT_EQ(X("string(/Other/Genre)"), "House");
  EXPECT_EQ(X("string(/Other/BPM)"), "1.000000");
}

TEST_F(SidecarTest, CueIsWrittenWithItsAttributesAndChildren) {
  MetadataValues values;
  Color orange(255, 0, 0);
  orange.green = 0.5;
  values.cues[3] = Cue{MakeMarker(1500, -1, orange, "Drop"), false};
  ASSERT_TRUE(Write(values));
  // Checked in the raw text because XPath cannot see the order of attributes.
  EXPECT_NE(ReadFile(path).find("<Marker type=\"1\" index=\"3\">"), std::string::npos);
  const std::string marker = "/*/Markers/Marker[@index=\"3\"]";
  EXPECT_EQ(X("string(" + marker + "/Position)"), "1500");
  // Cue colours are written in decimal, unlike LabelColour: 255 * 65536 + 127 * 256 = 16744192,
  // which is 0xff7f00 with the half green cut to 127.
  EXPECT_EQ(X("string(" + marker + "/Color)"), "16744192");
  EXPECT_EQ(X("string(" + marker + "/LpPos)"), "-1");
  EXPECT_EQ(X("string(" + marker + "/Label)"), "Drop");
  EXPECT_EQ(X("count(/*/Loops/*)"), "0");

  const MetadataValues read = ReadBack();
  ASSERT_EQ(read.cues.count(3), 1u);
  ExpectMarker(read.cues.at(3).Value().marker, MakeMarker(1500, -1, Rgb(255, 127, 0), "Drop"));
}

// Types 2 and 3 both read as loops, wherever they stand. An edit that touches only a cue still
// puts the loops in order: the one found under Markers moves to Loops, they are sorted by index,
// and type 2 becomes 3.
TEST_F(SidecarTest, LoopsAreWrittenUnderLoopsWithTypeThree) {
  WriteSidecar(
      "<TessikMetadata><Markers><Marker type=\"3\" "
      "index=\"4\"><Position>10</Position><LpPos>20</LpPos>"
      "</Marker></Markers><Loops><Loop type=\"2\" "
      "index=\"1\"><Position>1</Position><LpPos>2</LpPos>"
      "<LpLocked>1</LpLocked></Loop></Loops></TessikMetadata>");
  const MetadataValues read = ReadBack();
  ASSERT_EQ(read.loops.size(), 2u);
  EXPECT_TRUE(read.cues.empty());

  MetadataValues edit;
  edit.cues[0] = Cue{MakeMarker(5, -1, Rgb(0, 0, 0)), false};
  ASSERT_TRUE(Write(edit));
  EXPECT_EQ(X("count(/*/Markers/Marker)"), "1");
  EXPECT_EQ(X("string(/*/Loops/Loop[1]/@index)"), "1");
  EXPECT_EQ(X("string(/*/Loops/Loop[1]/@type)"), "3");
  EXPECT_EQ(X("string(/*/Loops/Loop[1]/LpLocked)"), "1");
  EXPECT_EQ(X("string(/*/Loops/Loop[2]/@index)"), "4");
  EXPECT_EQ(X("string(/*/Loops/Loop[2]/@type)"), "3");
  // The source had no LpEnable for this loop. The rewrite spells out the 0 it was read as, so the
  // meaning stays the same.
  EXPECT_EQ(X("string(/*/Loops/Loop[2]/LpEnable)"), "0");
  const MetadataValues again = ReadBack();
  EXPECT_EQ(again.loops, read.loops);
}

TEST_F(SidecarTest, EditsApplyByIndexAndKeepTheOtherSlots) {
  MetadataValues first;
  for (std::uint16_t index : {0, 2, 5})
    first.cues[index] = Cue{MakeMarker(index * 100, -1, Rgb(1, 2, 3)), false};
  first.loops[0] = MakeMarker(1, 2, Rgb(0, 0, 0));
  ASSERT_TRUE(Write(first));

  // An edit is a set of changes, not the full list: an index with a value replaces that slot, an
  // index holding an empty Optional removes it, and an index left out is kept. So slot 0 stays, 2
  // changes and 5 goes.
  MetadataValues edit;
  edit.cues[2] = Cue{MakeMarker(222, -1, Rgb(0, 0, 0), "new"), false};
  edit.cues[5] = Optional<Cue>();  // remove
  ASSERT_TRUE(Write(edit));
  EXPECT_EQ(X("count(/*/Markers/Marker)"), "2");
  EXPECT_EQ(X("string(/*/Markers/Marker[1]/Position)"), "0");
  EXPECT_EQ(X("string(/*/Markers/Marker[2]/Position)"), "222");
  EXPECT_EQ(X("string(/*/Markers/Marker[2]/Label)"), "new");
  // The edit names no loops, so the loop from the first write is untouched.
  EXPECT_EQ(X("count(/*/Loops/Loop)"), "1");
}

TEST_F(SidecarTest, FlipsAsHexOfTheirPayload) {
  Flip flip;
  flip.label = "F";
  flip.loop = true;
  flip.enabled = true;
  flip.actions = {FlipAction{1, {1.0, 2.0, 0.5}}};
  flip.unknownBytes = std::make_shared<const Bytes>(Bytes{0xAB});
  MetadataValues values;
  values.flips[2] = flip;
  values.flips[3] = Flip();  // nothing to keep: dropped
  ASSERT_TRUE(Write(values));
  EXPECT_NE(ReadFile(path).find("<Flip index=\"2\" on=\"1\">"), std::string::npos);
  EXPECT_EQ(X("count(/*/Flips/Flip)"), "1");
  // In order: the label F with its closing zero, the loop flag, one action, its type 1, its length
  // of 0x18 = 24 bytes for three doubles, then 1.0, 2.0 and 0.5 with the highest byte first, and
  // last the unknown byte. Whether the flip is enabled is not in here but in the on attribute.
  EXPECT_EQ(X("string(/*/Flips/Flip/Data)"),
            "4600"
            "01"
            "00000001"
            "01"
            "00000018"
            "3ff0000000000000"
            "4000000000000000"
            "3fe0000000000000"
            "ab");
  const MetadataValues read = ReadBack();
  ASSERT_EQ(read.flips.count(2), 1u);
  ExpectFlip(read.flips.at(2).Value(), flip);
}

TEST_F(SidecarTest, MalformedFlipsAreSkippedWithAWarning) {
  // Index 2 has seven digits and index 3 has letters that are not hexadecimal; both get the same
  // warning. Index 4 lacks the on attribute and is dropped silently, as is the second flip of
  // index 1.
  WriteSidecar(
      "<TessikMetadata><Flips>"
      "<Flip index=\"1\" on=\"true\"><Data>4100000000000000</Data></Flip>"
      "<Flip index=\"1\" on=\"0\"><Data>4200000000000000</Data></Flip>"
      "<Flip index=\"2\" on=\"1\"><Data>4142434</Data></Flip>"
      "<Flip index=\"3\" on=\"1\"><Data>41zz000000000000</Data></Flip>"
      "<Flip index=\"4\"><Data>4400000000000000</Data></Flip>"
      "<Flip index=\"5\" on=\"1\"><Data>450000000000</Data></Flip>"
      "</Flips></TessikMetadata>");
  LogCapture capture;
  const MetadataValues read = ReadBack();
  ASSERT_EQ(read.flips.size(), 2u);
  // With flips the first of an index wins, the opposite of the rule for cues.
  EXPECT_EQ(read.flips.at(1).Value().label, "A");  // the first of index 1
  EXPECT_TRUE(read.flips.at(1).Value().enabled);
  // Six bytes are two for the label E, one for the loop flag and three of the four that the action
  // count needs. The flip is still accepted, without actions.
  EXPECT_EQ(read.flips.at(5).Value().label, "E");
  EXPECT_TRUE(read.flips.at(5).Value().actions.empty());
  const std::string warning =
      "Flip data is malformed. Data is expected to be a string of hex-encoded bytes, but an odd "
      "number of number characters were read. Skipping reading of flip at index '";
  EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Metadata"),
            (std::vector<std::string>{warning + "2'.", warning + "3'."}));
}

TEST_F(SidecarTest, ElementsTheReaderSkipsSurviveARewrite) {
  WriteSidecar(
      "<TessikMetadata><Foo a=\"1\">bar</Foo><!-- note -->"
      "<Markers><Marker type=\"7\" index=\"0\"><Position>9</Position></Marker>"
      "<Marker index=\"1\"/><Other/>"
      "<Marker type=\"1\" index=\"2\"><Position>2</Position><Extra>keep</Extra></Marker>"
      "<Marker type=\"1\" index=\"3\"><Position>3</Position></Marker></Markers>"
      "<Flips><Flip index=\"0\" on=\"1\"><Data>abc</Data></Flip>"
      "<Flip index=\"1\" on=\"1\"><Data>4100000000000000</Data><Note>x</Note></Flip></Flips>"
      "</TessikMetadata>");
  // One cue changes, one is removed, and flip 4 is not in the file, so removing it must leave the
  // flips as they are. All the rest has to come through untouched, including entries the reader
  // cannot interpret.
  MetadataValues edit;
  edit.cues[2] = Cue{MakeMarker(20, -1, Rgb(0, 0, 0)), false};
  edit.cues[3] = Optional<Cue>();
  edit.flips[4] = Optional<Flip>();
  ASSERT_TRUE(Write(edit));

  EXPECT_EQ(X("string(/*/Foo[@a=\"1\"])"), "bar");
  EXPECT_EQ(X("count(/*/comment())"), "1");
  EXPECT_EQ(X("string(/*/Markers/Marker[@type=\"7\"]/Position)"), "9");
  EXPECT_EQ(X("count(/*/Markers/Marker[@index=\"1\" and not(@type)])"), "1");
  EXPECT_EQ(X("count(/*/Markers/Other)"), "1");
  EXPECT_EQ(X("string(/*/Markers/Marker[@index=\"2\"]/Position)"), "20");
  // The existing element is updated rather than built anew, which is how a child unknown to the
  // writer survives the change of position.
  EXPECT_EQ(X("string(/*/Markers/Marker[@index=\"2\"]/Extra)"), "keep");
  EXPECT_EQ(X("count(/*/Markers/Marker[@index=\"3\"])"), "0");
  // Three hex digits cannot be read as a flip, yet the text is kept as found.
  EXPECT_EQ(X("string(/*/Flips/Flip[@index=\"0\"]/Data)"), "abc");
  EXPECT_EQ(X("string(/*/Flips/Flip[@index=\"1\"]/Note)"), "x");
  EXPECT_EQ(X("string(/*/Flips/Flip[@index=\"1\"]/Data)"), "4100000000000000");
}

TEST_F(SidecarTest, BeatgridMarkersAndAnInvalidGrid) {
  Beatgrid grid;
  grid.markers = {{0.5f, 4}, {2.5f, 8}};
  grid.terminalPosition = 6.5f;
  grid.terminalBpm = 128.0f;
  MetadataValues values;
  values.beatgrid = grid;
  ASSERT_TRUE(Write(values));
  // Two markers and the terminal make three elements. The last one carries a BPM where the others
  // carry the beats to the next marker.
  EXPECT_EQ(X("count(/*/BeatGrid/BeatGridMarker)"), "3");
  EXPECT_EQ(X("string(/*/BeatGrid/BeatGridMarker[2]/Position)"), "2.500000");
  EXPECT_EQ(X("string(/*/BeatGrid/BeatGridMarker[2]/BeatsTillNextMarker)"), "8");
  EXPECT_EQ(X("string(/*/BeatGrid/BeatGridMarker[3]/Position)"), "6.500000");
  EXPECT_EQ(X("string(/*/BeatGrid/BeatGridMarker[3]/BPM)"), "128.000000");
  EXPECT_EQ(ReadBack().beatgrid, Optional<Beatgrid>(grid));

  // A grid without a terminal BPM is invalid. Writing it succeeds and clears the grid saved above,
  // so the old markers do not linger in the file.
  Beatgrid invalid = grid;
  invalid.terminalBpm = Beatgrid::kUnset;
  values.beatgrid = invalid;
  ASSERT_TRUE(Write(values));
  EXPECT_EQ(X("count(/*/BeatGrid/node())"), "0");
  EXPECT_FALSE(ReadBack().beatgrid.IsSet());
}

TEST_F(SidecarTest, NumbersIgnoreACommaDecimalLocale) {
  // Generated on the spot: the machine need not have the locale installed.
  TempDir locales;
  ASSERT_EQ(corvane::test::Run("localedef -i de_DE -f UTF-8 '" + locales.str() +
                               "/de_DE.UTF-8' 2>/dev/null"),
            0);
  ::setenv("LOCPATH", locales.str().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Proves that the comma locale is really in force; otherwise the checks below would pass without
  // testing anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");

  MetadataValues values;
  values.bpm = 128.5;
  values.gainDb = -0.5;
  // Both directions run under the comma locale, since printing and parsing can each go wrong: a
  // plain printf would write 128,500000, and a plain strtod would stop at the point and read 128.
  const bool written = Write(values);
  const MetadataValues read = ReadBack();
  // The locale is global to the process and a failing ASSERT leaves the test at once, so it is
  // reset before the results are checked.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(written);
  EXPECT_EQ(X("string(/*/BPM)"), "128.500000");
  EXPECT_EQ(X("string(/*/GaindB)"), "-0.500000");
  EXPECT_EQ(read.bpm, Optional<double>(128.5));
  EXPECT_EQ(read.gainDb, Optional<double>(-0.5));
}

// The checks before the write need the file to be missing, so their order matters. The same object
// then sees the new file, which shows that Exists looks at the disk rather than at an answer it
// remembered.
TEST_F(SidecarTest, SerializerAnswers) {
  XmlFile sidecar(path);
  EXPECT_TRUE(sidecar.CanCreate());
  EXPECT_FALSE(sidecar.Exists());
  EXPECT_TRUE(sidecar.CanWrite());  // missing, but it may be created
  EXPECT_EQ(sidecar.GetPath(), path);
  const auto clone = sidecar.Clone();
  ASSERT_NE(dynamic_cast<XmlFile*>(clone.get()), nullptr);
  EXPECT_EQ(clone->GetPath(), path);
  MetadataValues values;
  EXPECT_FALSE(sidecar.Read(values));  // missing: false, no message
  EXPECT_EQ(values, MetadataValues());
  ASSERT_TRUE(sidecar.Write(values));
  EXPECT_TRUE(sidecar.Exists());
  EXPECT_TRUE(sidecar.IsReadable());
}

}  // namespace
}  // namespace corvane::metadata
