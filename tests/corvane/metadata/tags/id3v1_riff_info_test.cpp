// The older tags of MP3 and WAV files on tags built in memory: what ID3v1 gives and takes, and
// which RIFF INFO fields are read and moved.
#include <gtest/gtest.h>
#include <taglib/id3v1tag.h>
#include <taglib/infotag.h>

#include "corvane/metadata/tags/id3v1_mapping.h"
#include "corvane/metadata/tags/riff_info_mapping.h"
#include "support/log_capture.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;

// Compared with the log as text, so this and the next message must match the logged wording letter
// for letter.
const char* const kYearMessage =
    "[Metadata] The provided year attribue cannot be converted to integer ID3v1 tag, the update "
    "will be skipped.";
const char* const kTrackMessage =
    "[Metadata] The provided track_number attribue cannot be converted to integer ID3v1 tag, the "
    "update will be skipped.";

// ReadTag sets all seven fields even when the tag leaves them empty: texts become "" and a missing
// year or track becomes "0". ReadTagForFoldIn leaves such fields unset, so that moving an old tag
// into a new one does not bring in blanks or zeros.
TEST(Id3v1MappingTest, ReadGivesEveryFieldAndFoldInOnlyTheFilledOnes) {
  TagLib::ID3v1::Tag tag;
  tag.setTitle("Title");
  tag.setGenre("Techno");
  MetadataValues expected;
  expected.title = "Title";
  expected.artist = "";
  expected.album = "";
  expected.genre = "Techno";
  expected.year = "0";
  expected.track = "0";
  expected.comments = "";
  EXPECT_EQ(id3v1::ReadTag(tag), expected);

  MetadataValues filled;
  filled.title = "Title";
  filled.genre = "Techno";
  EXPECT_EQ(id3v1::ReadTagForFoldIn(tag), filled);
  // Once year and track are not zero, the fold-in carries them as well.
  tag.setYear(1999);
  tag.setTrack(7);
  filled.year = "1999";
  filled.track = "7";
  EXPECT_EQ(id3v1::ReadTagForFoldIn(tag), filled);
}

TEST(Id3v1MappingTest, UpdateTakesWhatId3v1CanHold) {
  // Each row starts from year 1999 and track 5, so those values in the expected columns mean that
  // the update was refused. A leading number is enough ("3/12" gives 3) and hexadecimal is
  // understood (" 0x10" gives 16). The year 12345 is refused, and so is the track 1000000000,
  // while 999999999 passes the conversion and ends as 0, not as its low byte 255.
  const struct {
    const char* year;
    unsigned expectedYear;
    const char* track;
    unsigned expectedTrack;
    const char* message;  // none when null
  } cases[] = {
      {"2019-05-01", 2019, "3/12", 3, nullptr},
      {" 0x10", 16, "0x10", 16, nullptr},
      {"12345", 1999, "7", 7, kYearMessage},
      {"MMXIX", 1999, "7", 7, kYearMessage},
      {"-1", 1999, "7", 7, kYearMessage},
      {"2000", 2000, "1000000000", 5, kTrackMessage},
      {"2000", 2000, "255", 255, nullptr},
      {"2000", 2000, "999999999", 0, nullptr},  // accepted; the library keeps only 0 .. 255
      {"2000", 2000, "", 5, kTrackMessage},
  };
  for (const auto& c : cases) {
    LogCapture log;
    TagLib::ID3v1::Tag tag;
    tag.setYear(1999);
    tag.setTrack(5);
    MetadataValues values;
    values.year = c.year;
    values.track = c.track;
    id3v1::UpdateTag(tag, values);
    EXPECT_EQ(tag.year(), c.expectedYear) << c.year;
    EXPECT_EQ(tag.track(), c.expectedTrack) << c.track;
    // No row has both a bad year and a bad track, so one message is the most that can come.
    EXPECT_EQ(log.Count(google::GLOG_INFO, "Metadata"), c.message ? 1 : 0) << c.year << c.track;
    if (c.message) {
      EXPECT_TRUE(log.Contains(google::GLOG_INFO, c.message)) << c.year;
    }
  }

  // Text fields follow another rule: a value with non-ASCII characters is skipped with a warning
  // and the old text stays, while an empty value is written like any other.
  LogCapture log;
  TagLib::ID3v1::Tag tag;
  tag.setArtist("Old");
  MetadataValues values;
  values.title = "Plain";
  values.artist = "Ünïcode";
  values.album = "";
  values.genre = "House";
  values.comments = "nice";
  id3v1::UpdateTag(tag, values);
  EXPECT_EQ(tag.title(), "Plain");
  EXPECT_EQ(tag.artist(), "Old");
  EXPECT_EQ(tag.album(), "");
  EXPECT_EQ(tag.genre(), "House");
  EXPECT_EQ(tag.comment(), "nice");
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"),
            std::vector<std::string>{"Attempt to persist an attribute with non-ascii characters "
                                     "to ID3v1 tag ignored. Attribute was: Ünïcode"});
}

TEST(RiffInfoMappingTest, MappedFieldsAreReadAndMoved) {
  TagLib::RIFF::Info::Tag tag;
  // The first nine fields are mapped, and ICOP and ICRD are not. The trailing text in "126.5 bpm"
  // is ignored when the number is read.
  const std::pair<const char*, const char*> fields[] = {
      {"IPRD", "Album"},     {"IART", "Artist"}, {"ICMT", "Comment"}, {"INAM", "Title"},
      {"IGNR", "Genre"},     {"ISBJ", "Group"},  {"ITCH", "Remixer"}, {"ISRC", "Label"},
      {"IDIM", "126.5 bpm"}, {"ICOP", "Mine"},   {"ICRD", "2019"}};
  // Without the explicit encoding the library would take the bytes as Latin-1.
  for (const auto& [id, text] : fields)
    tag.setFieldText(id, TagLib::String(text, TagLib::String::UTF8));
  MetadataValues expected;
  expected.album = "Album";
  expected.artist = "Artist";
  expected.comments = "Comment";
  expected.title = "Title";
  expected.genre = "Genre";
  expected.grouping = "Group";
  expected.remixer = "Remixer";
  expected.label = "Label";
  expected.bpm = 126.5;
  EXPECT_EQ(riff::ReadInfoTag(tag), expected);

  // Only the mapped fields may go; the two others must survive with their texts, and a second read
  // then finds nothing.
  riff::RemoveMappedFields(tag);
  EXPECT_EQ(tag.fieldListMap().size(), 2u);
  EXPECT_EQ(tag.fieldText("ICOP"), "Mine");
  EXPECT_EQ(tag.fieldText("ICRD"), "2019");
  EXPECT_EQ(riff::ReadInfoTag(tag), MetadataValues());

  // An infinity, a text without a number and a value too large for a double must all leave the BPM
  // unset.
  for (const char* bpm : {"inf", "fast", "1e999"}) {
    TagLib::RIFF::Info::Tag bad;
    bad.setFieldText("IDIM", bpm);
    EXPECT_FALSE(riff::ReadInfoTag(bad).bpm.IsSet()) << bpm;
  }
}

}  // namespace
}  // namespace corvane::metadata
