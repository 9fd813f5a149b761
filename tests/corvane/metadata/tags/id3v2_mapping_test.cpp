// The ID3v2 mapping on tags built in memory: what each frame kind gives on reading, which frame a
// write changes or adds, and that every frame a write does not name stays byte for byte.
#include "corvane/metadata/tags/id3v2_mapping.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "id3v2_test_support.h"
#include "support/log_capture.h"

namespace corvane::metadata::id3v2 {
namespace {

using namespace test;
using corvane::test::LogCapture;
using TagLib::String;
using TagLib::ID3v2::AttachedPictureFrame;
using TagLib::ID3v2::CommentsFrame;
using TagLib::ID3v2::GeneralEncapsulatedObjectFrame;
using TagLib::ID3v2::TextIdentificationFrame;
using TagLib::ID3v2::UserTextIdentificationFrame;

// Default MIME type of the GEOB frames built here. A test passes another one to get a frame that
// reading skips even though its description and content fit.
const std::string kMime = "application/octet-stream";

// The text is always decoded as UTF-8; the encoding argument only sets how the frame stores it
// when it is rendered.
void AddText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text,
             String::Type encoding = String::Latin1) {
  auto* frame = new TextIdentificationFrame(id, encoding);
  frame->setText(String(text, String::UTF8));
  // The tag takes ownership of the frame here, as in the other Add helpers, so nothing in these
  // tests deletes a frame.
  tag.addFrame(frame);
}

// Builds a TXXX frame with as many values as the list holds, so that a test can break the rule
// that a readable frame has exactly one.
void AddUserText(TagLib::ID3v2::Tag& tag, const std::string& description,
                 const std::vector<std::string>& values) {
  TagLib::StringList list;
  for (const auto& value : values) list.append(String(value, String::UTF8));
  tag.addFrame(new UserTextIdentificationFrame(String(description), list, String::UTF8));
}

void AddComment(TagLib::ID3v2::Tag& tag, const char* language, const std::string& description,
                const std::string& text) {
  auto* frame = new CommentsFrame(String::UTF8);
  // Exactly three bytes are taken from the pointer without looking at its length, so callers pass
  // three-letter codes such as "eng".
  frame->setLanguage(TagLib::ByteVector(language, 3));
  frame->setDescription(String(description, String::UTF8));
  frame->setText(String(text, String::UTF8));
  tag.addFrame(frame);
}

void AddGeob(TagLib::ID3v2::Tag& tag, const std::string& description, const Bytes& object,
             const std::string& mime = kMime, const std::string& fileName = "") {
  auto* frame = new GeneralEncapsulatedObjectFrame();
  frame->setDescription(description);
  frame->setMimeType(mime);
  frame->setFileName(fileName);
  frame->setObject(Vector(object));
  tag.addFrame(frame);
}

// The picture type is a plain int so that a test can also build a type outside the library's
// enumeration, such as 21.
void AddPicture(TagLib::ID3v2::Tag& tag, int type, const std::string& description,
                const Bytes& data) {
  auto* frame = new AttachedPictureFrame();
  frame->setType(static_cast<AttachedPictureFrame::Type>(type));
  frame->setMimeType("image/png");
  frame->setDescription(description);
  frame->setPicture(Vector(data));
  tag.addFrame(frame);
}

// Every frame as the tag would render it in version 4, in tag order.
std::vector<Bytes> Rendered(const TagLib::ID3v2::Tag& tag) {
  // Comparing rendered bytes also catches a changed encoding, description or flag, which a
  // comparison of the decoded text would let through.
  std::vector<Bytes> out;
  for (const auto* frame : tag.frameList()) out.push_back(BytesOf(frame->render()));
  return out;
}

// Keeps tag order, so index 0 is the frame that a first-match search meets. The pointers still
// belong to the tag; a write may remove frames, so the tests collect them after it.
std::vector<const TagLib::ID3v2::Frame*> FramesWithId(const TagLib::ID3v2::Tag& tag,
                                                      const char* id) {
  std::vector<const TagLib::ID3v2::Frame*> out;
  for (const auto* frame : tag.frameList()) {
    if (frame->frameID() == id) out.push_back(frame);
  }
  return out;
}

std::vector<Bytes> Objects(const TagLib::ID3v2::Tag& tag, const std::string& description) {
  std::vector<Bytes> out;
  for (const auto* frame : FramesWithId(tag, "GEOB")) {
    // The cast result is used unchecked: every GEOB frame in these tags comes from AddGeob or from
    // WriteTag, not from a raw frame put in under that ID.
    const auto* geob = dynamic_cast<const GeneralEncapsulatedObjectFrame*>(frame);
    if (geob->description() == description) out.push_back(BytesOf(geob->object()));
  }
  return out;
}

// Grids made from different start values compare unequal, which tells the tests which of several
// frames was read. The starts used here, 0.5, 1.5 and 3.0, and the positions derived from them
// (0.5 gives 2.5) are exact in binary floating point, so a grid can be compared with == after
// serialising.
Beatgrid SomeBeatgrid(float first) {
  Beatgrid grid;
  grid.markers = {{first, 4}};
  grid.terminalPosition = first + 2;
  grid.terminalBpm = 120;
  return grid;
}

TEST(Id3v2MappingTest, TextFramesRoundTripInUtf8) {
  MetadataValues values;
  values.artist = "Ärtist";
  values.album = "Album ☃";
  values.title = "Title";
  values.genre = "House";
  values.grouping = "Group";
  values.remixer = "Remixer";
  values.composer = "Composer";
  // A full date rather than a bare year, so the month and day have to survive the version 3 save
  // as well.
  values.year = "2019-05-01";
  values.key = "8A";
  values.label = "Label";
  values.track = "3/12";
  values.disc = "1/2";
  values.comments = "Comment é";
  // The sign has to pass through the text form; a negative length is kept, not treated as absent.
  values.length = -5;
  // Eight different bytes, so a swapped or dropped byte in the stored form changes the value.
  values.analysisFlags = 0x0102030405060708u;
  // The largest value of 32 unsigned bits, which a signed 32-bit conversion on either side would
  // spoil.
  values.playCount = 4294967295u;
  TagLib::ID3v2::Tag tag;
  WriteTag(tag, values, 3, 4);
  for (const auto* frame : tag.frameList()) {
    // User text frames derive from the text frame class, so this cast catches TXXX frames too,
    // while a comment frame gives null and is passed over.
    if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(frame)) {
      const bool playCount =
          frame->frameID() == "TXXX" &&
          dynamic_cast<const UserTextIdentificationFrame*>(frame)->description() ==
              "CORVANE_PLAYCOUNT";
      // The play count is the one text frame expected in Latin-1. The frame ID goes into the
      // message because the loop would otherwise not show which frame failed.
      EXPECT_EQ(text->textEncoding(), playCount ? String::Latin1 : String::UTF8)
          << frame->frameID().data();
    }
  }
  // The same values must come back straight from memory and after a save in each version, so
  // conversions the library makes while saving are covered too.
  EXPECT_EQ(ReadTag(tag, 4), values);
  EXPECT_EQ(ReadTag(SavedAndRead(tag, 3)->tag(), 3), values);
  EXPECT_EQ(ReadTag(SavedAndRead(tag, 4)->tag(), 4), values);

  // In an ID3v2.3 tag the library stores UTF-8 text as UTF-16 (encoding byte 01).
  auto saved = SavedAndRead(tag, 3);
  const Bytes tit2 = BytesOf(FramesWithId(saved->tag(), "TIT2").front()->render());
  // A frame header takes 10 bytes, so index 10 is the first byte of the body, which is the
  // encoding byte in a text frame.
  EXPECT_EQ(tit2[10], 0x01);
}

TEST(Id3v2MappingTest, NumbersReadAndWritten) {
  // The library's genre of the tag: ID3v1 genre numbers become names.
  TagLib::ID3v2::Tag genre;
  AddText(genre, "TCON", "17");
  EXPECT_EQ(ReadTag(genre, 4).genre, Optional<std::string>("Rock"));

  // Leading blanks and trailing text are tolerated, so "126.5abc" gives 126.5 and " 98" gives 98.
  // Text that parses to an infinity or NaN, or overflows a double as "1e999" does, counts as
  // absent, because such a tempo would spread through later arithmetic.
  const struct {
    const char* bpm;
    Optional<double> expected;
  } bpms[] = {{"126.5abc", 126.5}, {"inf", {}},   {"nan", {}},
              {"abc", {}},         {"1e999", {}}, {" 98", 98.0}};
  for (const auto& c : bpms) {
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TBPM", c.bpm);
    EXPECT_EQ(ReadTag(tag, 4).bpm, c.expected) << c.bpm;
  }
  // A 0x prefix selects hexadecimal and a unit after the digits is ignored. The last two cases
  // stand on both sides of the 64-bit limit: the maximum is read, and one more is absent rather
  // than cut down to the maximum.
  const struct {
    const char* length;
    Optional<std::int64_t> expected;
  } lengths[] = {{" 0x10", 16},
                 {"42ms", 42},
                 {"-5", -5},
                 {"abc", {}},
                 {"9223372036854775807", INT64_MAX},
                 {"9223372036854775808", {}}};
  for (const auto& c : lengths) {
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TLEN", c.length);
    EXPECT_EQ(ReadTag(tag, 4).length, c.expected) << c.length;
  }
  // A negative count is absent instead of wrapping round to a huge unsigned number, and
  // 4294967296, one above the 32-bit maximum, is absent instead of becoming 0.
  const struct {
    const char* count;
    Optional<std::uint32_t> expected;
  } counts[] = {
      {"0x10", 16u}, {"-1", {}}, {"4294967296", {}}, {"4294967295", 4294967295u}, {"", {}}};
  for (const auto& c : counts) {
    TagLib::ID3v2::Tag tag;
    // The braces make a list of one value, which the frame needs to be read at all; the empty case
    // is therefore one empty value and not a frame without values.
    AddUserText(tag, "CORVANE_PLAYCOUNT", {c.count});
    EXPECT_EQ(ReadTag(tag, 4).playCount, c.expected) << c.count;
  }

  MetadataValues values;
  values.bpm = 128;
  values.length = 215000;
  values.playCount = 123;
  TagLib::ID3v2::Tag tag;
  WriteTag(tag, values, 3, 4);
  // The tempo is written with six decimals even when it is whole.
  EXPECT_EQ(tag.frameListMap()["TBPM"].front()->toString(), "128.000000");
  EXPECT_EQ(tag.frameListMap()["TLEN"].front()->toString(), "215000");
  // The play count's value ends with a zero byte; the description is Latin-1.
  const Bytes txxx = BytesOf(tag.frameListMap()["TXXX"].front()->render());
  // The first 10 bytes are the frame header. The body is the encoding byte 00, the 17 characters
  // of the description, a zero, "123" and the closing zero, 23 bytes in all.
  EXPECT_EQ(Bytes(txxx.begin() + 10, txxx.end()), Concat({Hex("00"), TextBytes("CORVANE_PLAYCOUNT"),
                                                          Hex("00"), TextBytes("123"), Hex("00")}));
  // The closing zero must not stop the value from being read back as a number.
  EXPECT_EQ(ReadTag(tag, 4).playCount, Optional<std::uint32_t>(123u));
}

TEST(Id3v2MappingTest, UserTextNeedsExactlyOneValue) {
  TagLib::ID3v2::Tag tag;
  // Two values in the first frame make it unreadable, while the second frame is well formed. A
  // reader that went on searching would return flags here, so the test can tell the two behaviours
  // apart.
  AddUserText(tag, "Corvane Analysis Flags", {Base64Text(Hex("00 00 00 00 00 00 00 20")), "more"});
  AddUserText(tag, "Corvane Analysis Flags", {Base64Text(Hex("00 00 00 00 00 00 00 01"))});
  // The first frame of the description decides; with two values it counts as absent.
  EXPECT_FALSE(ReadTag(tag, 4).analysisFlags.IsSet());

  TagLib::ID3v2::Tag shortFlags;
  AddUserText(shortFlags, "Corvane Analysis Flags", {Base64Text(Hex("01 02"))});
  // A value that decodes to too few bytes is still present: two bytes instead of eight give flags
  // of 0, not an absent field.
  EXPECT_EQ(ReadTag(shortFlags, 4).analysisFlags, Optional<std::uint64_t>(0u));

  // A write gives the first frame the new value alone and leaves the second.
  MetadataValues values;
  values.analysisFlags = 0x20u;
  WriteTag(tag, values, 4, 4);
  const auto frames = FramesWithId(tag, "TXXX");
  ASSERT_EQ(frames.size(), 2u);
  // The library's field list begins with the description, so a size of 2 means one value and shows
  // that "more" is gone.
  EXPECT_EQ(dynamic_cast<const UserTextIdentificationFrame*>(frames[0])->fieldList().size(), 2u);
  EXPECT_EQ(ReadTag(tag, 4).analysisFlags, Optional<std::uint64_t>(0x20u));
  // Index 1 is the first value after the description; the second frame keeps its old flags
  // although it has the same description.
  EXPECT_EQ(dynamic_cast<const UserTextIdentificationFrame*>(frames[1])->fieldList()[1],
            Base64Text(Hex("00 00 00 00 00 00 00 01")));
}

TEST(Id3v2MappingTest, CommentChoice) {
  // An English frame without a description decides wherever it stands, even with empty text. Only
  // when there is none does the first other frame with text count, so in the fifth case the empty
  // French frame is skipped and "hallo" wins over the later "bonjour". An expected "" means set
  // but empty, which differs from {}.
  const struct {
    std::vector<std::vector<std::string>> frames;  // language, description, text
    Optional<std::string> expected;
  } cases[] = {
      {{{"fra", "", "bonjour"}, {"eng", "", "hello"}}, std::string("hello")},
      {{{"fra", "", "bonjour"}}, std::string("bonjour")},
      {{{"fra", "", ""}}, {}},
      {{{"eng", "", ""}, {"fra", "", "bonjour"}}, std::string("")},  // English ends the search
      {{{"fra", "", ""}, {"deu", "", "hallo"}, {"fra", "", "bonjour"}}, std::string("hallo")},
      {{{"eng", "iTunNORM", "0000"}}, {}},  // a description is never read
  };
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    for (const auto& f : c.frames) AddComment(tag, f[0].c_str(), f[1], f[2]);
    EXPECT_EQ(ReadTag(tag, 4).comments, c.expected) << c.frames.size();
  }

  TagLib::ID3v2::Tag tag;
  // Neither frame may take the new text: one is English but has a description, the other has no
  // description but is French. The write therefore has to add a third frame.
  AddComment(tag, "eng", "iTunNORM", "0000");
  AddComment(tag, "fra", "", "bonjour");
  const std::vector<Bytes> before = Rendered(tag);
  MetadataValues values;
  values.comments = "new";
  WriteTag(tag, values, 4, 4);
  std::vector<Bytes> after = Rendered(tag);
  ASSERT_EQ(after.size(), 3u);
  // The new frame goes to the end, so the first two positions can be compared byte for byte with
  // the state before the write.
  EXPECT_EQ(std::vector<Bytes>(after.begin(), after.begin() + 2), before);
  const auto* added = dynamic_cast<const CommentsFrame*>(tag.frameList().back());
  EXPECT_EQ(added->language(), "eng");
  EXPECT_TRUE(added->description().isEmpty());
  EXPECT_EQ(added->textEncoding(), String::UTF8);
  EXPECT_EQ(ReadTag(tag, 4).comments, Optional<std::string>("new"));
  values.comments = "newer";
  // The second write finds the frame that the first one added and changes it in place; otherwise
  // each write would leave one more comment and the count would be 4.
  WriteTag(tag, values, 4, 4);
  EXPECT_EQ(Rendered(tag).size(), 3u);
  EXPECT_EQ(ReadTag(tag, 4).comments, Optional<std::string>("newer"));
}

TEST(Id3v2MappingTest, ObjectsFirstFittingFrameWins) {
  const Beatgrid first = SomeBeatgrid(0.5f);
  const Beatgrid second = SomeBeatgrid(1.5f);
  TagLib::ID3v2::Tag tag;
  AddText(tag, "TIT2", "t");
  // The tag order matters: index 1 has the wrong MIME type, index 2 is the first fitting frame,
  // index 3 fits too but comes later, and index 4 is foreign. Reading must give the grid of index
  // 2.
  AddGeob(tag, "Corvane BeatGrid", SerializeBeatgrid(first), "text/plain");
  AddGeob(tag, "Corvane BeatGrid", SerializeBeatgrid(second), kMime, "grid.bin");
  AddGeob(tag, "Corvane BeatGrid", SerializeBeatgrid(first));
  AddGeob(tag, "Someone Else", Hex("01 02 03"));
  EXPECT_EQ(ReadTag(tag, 4).beatgrid, Optional<Beatgrid>(second));

  // A write updates the first frame of the description whatever its MIME type and removes the
  // later ones; its file name stays.
  const Bytes foreign = Rendered(tag)[4];
  MetadataValues values;
  values.beatgrid = SomeBeatgrid(3.0f);
  WriteTag(tag, values, 4, 4);
  const auto geobs = FramesWithId(tag, "GEOB");
  // The three grid frames have become one, and the foreign object is the second.
  ASSERT_EQ(geobs.size(), 2u);
  const auto* grid = dynamic_cast<const GeneralEncapsulatedObjectFrame*>(geobs[0]);
  // The surviving frame was text/plain before. Without a new MIME type the next read would skip it
  // and lose the grid just written.
  EXPECT_EQ(grid->mimeType(), kMime);
  EXPECT_EQ(grid->textEncoding(), String::Latin1);
  EXPECT_EQ(ReadTag(tag, 4).beatgrid, values.beatgrid);
  EXPECT_EQ(BytesOf(geobs[1]->render()), foreign);

  // A tag without GEOB frames yields no object fields; an unknown description is never read.
  TagLib::ID3v2::Tag none;
  AddText(none, "TIT2", "t");
  AddGeob(none, "Corvane Unknown", Hex("01 00"));
  const MetadataValues read = ReadTag(none, 4);
  EXPECT_FALSE(read.beatgrid.IsSet() || read.overview.IsSet() || read.colour.IsSet() ||
               read.autoGain.IsSet());
}

TEST(Id3v2MappingTest, OverviewBytes) {
  // The capture has to exist before the reads below, as it can only hold messages logged during
  // its lifetime.
  LogCapture log;
  Bytes columns(Overview::kByteCount, 0x11);
  // One 0xFF lies inside the data and one on the last of the 3840 bytes, so the replacement by
  // 0xFE is shown to reach the end.
  columns[5] = 0xFF;
  columns[3839] = 0xFF;
  MetadataValues values;
  values.overview = Overview(columns.data(), columns.size());
  TagLib::ID3v2::Tag tag;
  WriteTag(tag, values, 4, 4);
  const std::vector<Bytes> stored = Objects(tag, "Corvane Overview");
  ASSERT_EQ(stored.size(), 1u);
  Bytes expected = Concat({Hex("01 05"), columns});
  // Two version bytes stand before the columns, so column 5 is at offset 7 and column 3839 at
  // offset 3841.
  expected[2 + 5] = expected[2 + 3839] = 0xFE;
  EXPECT_EQ(stored[0], expected);
  Bytes readBack(columns);
  readBack[5] = readBack[3839] = 0xFE;
  // The read value equals what was stored, not what was passed in: the two 0xFF bytes come back as
  // 0xFE.
  EXPECT_EQ(ReadTag(tag, 4).overview,
            Optional<Overview>(Overview(readBack.data(), readBack.size())));

  // An unfinished overview is not written.
  TagLib::ID3v2::Tag untouched;
  values.overview = Overview();
  WriteTag(untouched, values, 4, 4);
  EXPECT_TRUE(Objects(untouched, "Corvane Overview").empty());

  // One byte too few, one too many, and the right size with a wrong version, so each check fails
  // on its own.
  const struct {
    Bytes blob;
    const char* message;
  } bad[] = {
      {Concat({Hex("01 05"), Bytes(3839, 0)}), "size of the blob"},
      {Concat({Hex("01 05"), Bytes(3841, 0)}), "size of the blob"},
      {Concat({Hex("01 06"), Bytes(3840, 0)}), "version of the data"},
  };
  for (const auto& c : bad) {
    // The first two cases expect the same message; without clearing, the first one's log line
    // would satisfy the second.
    log.Clear();
    TagLib::ID3v2::Tag badTag;
    AddGeob(badTag, "Corvane Overview", c.blob);
    // The title stands after the bad object, so reading it shows that a rejected blob does not end
    // the reading of the tag.
    AddText(badTag, "TIT2", "still read");
    const MetadataValues read = ReadTag(badTag, 4);
    EXPECT_FALSE(read.overview.IsSet());
    EXPECT_EQ(read.title, Optional<std::string>("still read"));
    EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                             std::string("[Metadata] Failed to read overview data, the ") +
                                 c.message + " is not matched."))
        << c.message;
  }
}

TEST(Id3v2MappingTest, AlbumArtChoiceAndFrontCoverReplacement) {
  // A front cover (3) wins wherever it stands: in {0, 4, 3} it comes last and is still chosen.
  // Types 1, 2 and 8 give no art even when nothing else is there, and 21, just past the last
  // defined type 20, is passed over for the 20 behind it.
  const struct {
    std::vector<int> types;
    int chosen;  // index into types, -1 for none
  } cases[] = {{{8, 4}, 1}, {{1, 2, 8}, -1}, {{0, 4, 3}, 2}, {{5, 0}, 0}, {{21, 20}, 1}};
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      // All pictures have the same bytes, so the description carries the index and alone tells
      // which one was chosen.
      AddPicture(tag, c.types[i], "p" + std::to_string(i), Hex("89 50 4E 47"));
    }
    const MetadataValues read = ReadTag(tag, 4);
    if (c.chosen < 0) {
      EXPECT_FALSE(read.albumArt.IsSet());
    } else {
      // An assertion that stops the test, because the lines below take the value out of the
      // optional.
      ASSERT_TRUE(read.albumArt.IsSet());
      EXPECT_EQ(read.albumArt.Value().description, "p" + std::to_string(c.chosen));
      EXPECT_EQ(read.albumArt.Value().mimeType, "image/png");
      EXPECT_EQ(*read.albumArt.Value().data, Hex("89 50 4E 47"));
    }
  }

  TagLib::ID3v2::Tag tag;
  // Only the front covers may be replaced. The back cover comes first in the tag, so it would be
  // the victim of a write that simply took the first picture.
  AddPicture(tag, 4, "back", Hex("01"));
  AddPicture(tag, 3, "front", Hex("02"));
  AddPicture(tag, 3, "front again", Hex("03"));
  const Bytes back = Rendered(tag)[0];
  MetadataValues values;
  values.albumArt = AlbumArt{"image/jpeg", "cover", std::make_shared<const Bytes>(Hex("FF D8 FF"))};
  WriteTag(tag, values, 4, 4);
  const auto pictures = FramesWithId(tag, "APIC");
  // Two front covers went in and one comes out; with the back cover that makes two pictures.
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(BytesOf(pictures[0]->render()), back);
  const auto* front = dynamic_cast<const AttachedPictureFrame*>(pictures[1]);
  EXPECT_EQ(front->type(), AttachedPictureFrame::FrontCover);
  EXPECT_EQ(front->textEncoding(), String::Latin1);
  EXPECT_EQ(ReadTag(tag, 4).albumArt, values.albumArt);

  // Art without bytes writes nothing.
  TagLib::ID3v2::Tag empty;
  // The field is set here but its data pointer is null, so the write has to look at the pointer
  // and not only at whether the field is set.
  values.albumArt = AlbumArt{"image/jpeg", "cover", nullptr};
  WriteTag(empty, values, 4, 4);
  EXPECT_TRUE(FramesWithId(empty, "APIC").empty());
}

// Both marker objects are read into one set, and a write merges its values into that set before it
// stores them again. A caller can therefore pass a single cue without losing the rest.
TEST(Id3v2MappingTest, MarkersKeepWhatTheValuesDoNotCarry) {
  MarkerTag stored;
  stored.colour = Color(0x10, 0x20, 0x30);
  Marker cue;
  cue.start = 1000;
  cue.label = "Intro";
  stored.cues[0] = Cue{cue, false};
  Marker later;
  later.start = 9000;
  stored.cues[7] = Cue{later, false};  // beyond the version-1 slots
  Bytes v1;
  stored.WriteV1(v1, true);
  TagLib::ID3v2::Tag tag;
  AddGeob(tag, "Corvane Markers_", v1);
  AddGeob(tag, "Corvane Markers2", SerializeMarkers2(stored));
  const MetadataValues read = ReadTag(tag, 4);
  // Cue 0 is in both objects but counts once; cue 7 can come only from the version 2 object.
  ASSERT_EQ(read.cues.size(), 2u);
  EXPECT_EQ(read.cues.at(0).Value().marker.label, "Intro");
  EXPECT_EQ(read.cues.at(7).Value().marker.start, 9000);

  // Values without marker fields leave both frames as they were.
  const std::vector<Bytes> before = Rendered(tag);
  MetadataValues title;
  title.title = "t";
  WriteTag(tag, title, 4, 4);
  const std::vector<Bytes> afterTitle = Rendered(tag);
  // The title frame is appended behind the two marker frames, so only the first two positions are
  // compared.
  EXPECT_EQ(std::vector<Bytes>(afterTitle.begin(), afterTitle.begin() + 2), before);

  // A new cue is added to what the tag holds; the others survive.
  MetadataValues values;
  Marker added;
  added.start = 4000;
  values.cues[2] = Cue{added, false};
  WriteTag(tag, values, 4, 4);
  const MetadataValues after = ReadTag(tag, 4);
  ASSERT_EQ(after.cues.size(), 3u);
  // Labels, positions and the colour are all absent from the values written, so what is read here
  // must have come from the stored objects.
  EXPECT_EQ(after.cues.at(0).Value().marker.label, "Intro");
  EXPECT_EQ(after.cues.at(2).Value().marker.start, 4000);
  EXPECT_EQ(after.cues.at(7).Value().marker.start, 9000);
  EXPECT_EQ(after.colour, Optional<Color>(Color(0x10, 0x20, 0x30)));
  // Both objects are updated in place; a second frame with the same description would make the
  // result depend on tag order.
  EXPECT_EQ(Objects(tag, "Corvane Markers_").size(), 1u);
  EXPECT_EQ(Objects(tag, "Corvane Markers2").size(), 1u);

  // Only a version-1 blob: its record is taken alone.
  TagLib::ID3v2::Tag onlyV1;
  AddGeob(onlyV1, "Corvane Markers_", v1);
  // Cue 7 did not fit into the version 1 record, which leaves cue 0.
  EXPECT_EQ(ReadTag(onlyV1, 4).cues.size(), 1u);
}

TEST(Id3v2MappingTest, AutotagsObject) {
  MetadataValues values;
  values.bpm = 128.25;
  values.autoGain = -3.5;
  TagLib::ID3v2::Tag tag;
  WriteTag(tag, values, 4, 4);
  // Two version bytes are followed by three zero-terminated texts. The tempo has two decimals and
  // the gains three, and the third number is written as 0.000 because the values do not set it.
  EXPECT_EQ(
      Objects(tag, "Corvane Autotags"),
      std::vector<Bytes>{Concat({Hex("01 01"), TextBytes("128.25"), Hex("00"), TextBytes("-3.500"),
                                 Hex("00"), TextBytes("0.000"), Hex("00")})});
  // The frame's whole number gives way to the object's precise BPM.
  const MetadataValues read = ReadTag(tag, 4);
  EXPECT_EQ(read.bpm, Optional<double>(128.25));
  EXPECT_EQ(read.autoGain, Optional<double>(-3.5));

  TagLib::ID3v2::Tag other;
  // The frame says 140 and the object 128.25. The object may only refine the frame's tempo, so
  // when they disagree this far the frame wins.
  AddText(other, "TBPM", "140");
  AddGeob(other, "Corvane Autotags", Concat({Hex("01 07"), TextBytes("128.25"), Hex("00")}));
  EXPECT_EQ(ReadTag(other, 4).bpm, Optional<double>(140.0));  // not the same tempo
  TagLib::ID3v2::Tag wrongVersion;
  // There is no TBPM frame here, so a tempo could only come from the object, which starts with 02
  // instead of 01.
  AddGeob(wrongVersion, "Corvane Autotags", Concat({Hex("02 01"), TextBytes("128.25"), Hex("00")}));
  EXPECT_FALSE(ReadTag(wrongVersion, 4).bpm.IsSet());
}

// Only the frames of set fields change: a second TIT2, other IDs and foreign objects stay, and a
// set but empty text writes an empty frame.
TEST(Id3v2MappingTest, WriteTouchesOnlySetFields) {
  TagLib::ID3v2::Tag tag;
  AddText(tag, "TIT2", "old");
  AddText(tag, "TIT2", "second");
  AddText(tag, "TPE1", "artist");
  // This frame has the ID of a user text frame but the class of a plain text frame, so a search
  // for descriptions has to cope with a failed cast.
  AddText(tag, "TXXX", "x");
  AddGeob(tag, "Someone Else", Hex("01 02"));
  AddComment(tag, "eng", "desc", "c");
  AddUserText(tag, "Other", {"v"});
  // Built from raw version 4 bytes, as for an ID the library has no class for; the write has to
  // carry it along unread.
  tag.addFrame(new TagLib::ID3v2::UnknownFrame(Vector(Frame(4, "XYZW", Hex("01 02 03")))));
  std::vector<Bytes> before = Rendered(tag);
  MetadataValues values;
  values.title = "";
  WriteTag(tag, values, 4, 4);
  std::vector<Bytes> after = Rendered(tag);
  // Equal counts mean that the empty title neither removed its frame nor added another.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(tag.frameList().front()->toString(), "");
  // Starts at 1 because index 0 is the title that was meant to change; index 1 is the second TIT2,
  // which must keep its text.
  for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;

  // A raw frame under a text ID counts as absent and a new text frame is added.
  TagLib::ID3v2::Tag raw;
  raw.addFrame(new TagLib::ID3v2::UnknownFrame(Vector(Frame(4, "TKEY", Hex("FF")))));
  // The ID matches but the class is not that of a text frame, so there is no text to return.
  EXPECT_FALSE(ReadTag(raw, 4).key.IsSet());
}

}  // namespace
}  // namespace corvane::metadata::id3v2
