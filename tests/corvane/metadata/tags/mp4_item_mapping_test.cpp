// The MP4 form of a track's metadata on item lists built in memory: text, number and freeform
// items, both markers versions, and what a write leaves alone.

#include <gtest/gtest.h>

#include <taglib/mp4tag.h>

#include "corvane/metadata/blobs/encoded_geob.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/blobs/markers_v1.h"
#include "corvane/metadata/tags/mp4_item_mapping.h"
#include "corvane/metadata/tags/tag_text.h"
#include "support/log_capture.h"
#include "tag_test_values.h"

namespace corvane::metadata {
namespace {

using TagLib::MP4::Item;

// MP4 item names may begin with the single byte A9; read as Latin-1 it becomes one character,
// while it would not be valid UTF-8.
TagLib::String Name(const char* name) { return TagLib::String(name, TagLib::String::Latin1); }

void SetText(TagLib::MP4::Tag& tag, const char* name, const std::string& text) {
  tag.setItem(Name(name), Item(TagLib::StringList(Latin1String(ByteSpan::FromText(text)))));
}

// A missing item gives a marker text, so a failed comparison shows whether the item was absent or
// merely empty.
std::string Text(const TagLib::MP4::Tag& tag, const char* name) {
  if (!tag.contains(Name(name))) return "<missing>";
  return ToUtf8(tag.item(Name(name)).toStringList().toString(" "));
}

std::pair<int, int> Pair(const TagLib::MP4::Tag& tag, const char* name) {
  const auto pair = tag.item(Name(name)).toIntPair();
  return {pair.first, pair.second};
}

// Album art is never written to MP4, so a record that still had it could not compare equal after a
// round trip. The parameter is a copy, and the caller's record keeps its art.
MetadataValues WithoutArt(MetadataValues values) {
  values.albumArt.Unset();
  return values;
}

TEST(Mp4Items, EveryStoredFieldReadsBack) {
  TagLib::MP4::Tag tag;
  MetadataValues values = WithoutArt(test::StoredRecord());
  WriteMp4Tag(tag, values);
  // Starts empty, so every field that compares equal below was read from the tag.
  MetadataValues read;
  ReadMp4Tag(tag, read);
  EXPECT_TRUE(read == values);
  EXPECT_EQ(tag.item("tmpo").toInt(), 128);
  // A text without a total stores 0 as the second number.
  EXPECT_EQ(Pair(tag, "trkn"), std::make_pair(7, 0));
  EXPECT_EQ(Pair(tag, "disk"), std::make_pair(2, 0));
  // The name is split in two literals because a hex escape takes every hex digit that follows;
  // joined, the "a" of "alb" would become part of the escape.
  EXPECT_EQ(Text(tag,
                 "\xA9"
                 "alb"),
            "Album \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Text(tag, "----:com.apple.iTunes:initialkey"), "Am");
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:playcount"), "NDIA\n");  // "42" and 00
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:analysisflags"), "AQIDBAUGBwg=\n");
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:beatgrid"),
            EncodedObjectText("Corvane BeatGrid", SerializeBeatgrid(values.beatgrid.Value())));
  MarkerTag markers;
  // The tag was empty before the write, so a marker set built from the values alone gives exactly
  // the bytes both items should hold.
  markers.ApplyMetadataValues(values);
  Bytes v1;
  markers.WriteV1(v1, false);
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:markers"), EncodedObjectText("Corvane Markers_", v1));
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:markersv2"),
            EncodedObjectText("Corvane Markers2", SerializeMarkers2(markers)));
  EXPECT_FALSE(tag.contains("covr"));  // album art is never written
}

TEST(Mp4Items, TheTempoIsAWholeNumberWithinItsRange) {
  // The fraction is cut off, not rounded: 127.9 gives 127 and 0.5 gives 0. 32767 is the last tempo
  // stored; above it, below zero or for NaN the item stays as it was. The range has to be tested
  // on the double, since converting one that does not fit an int is undefined.
  const struct {
    double bpm;
    Optional<int> stored;
  } cases[] = {{127.9, 127},
               {0.5, 0},
               {32767.0, 32767},
               {32768.0, {}},
               {-1.0, {}},
               {1e300, {}},
               {std::numeric_limits<double>::quiet_NaN(), {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    TagLib::MP4::Tag tag;
    // The old value 99 separates a write that was skipped from one that stored 0.
    tag.setItem("tmpo", Item(99));
    MetadataValues edit;
    edit.bpm = c.bpm;
    WriteMp4Tag(tag, edit);
    EXPECT_EQ(tag.item("tmpo").toInt(), c.stored.IsSet() ? c.stored.Value() : 99);
  }

  // 127.9 reads back as 127, and as 127.9 again with the autotags blob written beside it.
  TagLib::MP4::Tag tag;
  MetadataValues edit;
  edit.bpm = 127.9;
  WriteMp4Tag(tag, edit);
  MetadataValues read;
  ReadMp4Tag(tag, read);
  EXPECT_EQ(read.bpm, Optional<double>(127.9));
  tag.removeItem(Name("----:com.corvane.dj:autgain"));
  MetadataValues withoutAutotags;
  ReadMp4Tag(tag, withoutAutotags);
  EXPECT_EQ(withoutAutotags.bpm, Optional<double>(127.0));
}

TEST(Mp4Items, DiscAndTrackKeepTheirTotal) {
  // A number without a readable total keeps the old total, so "5" gives 5 of 12 and "2/x" gives 2
  // of 12. If the number itself is unreadable, negative or too large, as 40000 is, both parts stay
  // at 9 and 12.
  const struct {
    const char* text;
    std::pair<int, int> stored;  // before: (9, 12)
  } cases[] = {{"2/3", {2, 3}},  {"5", {5, 12}}, {" 0x10", {16, 12}}, {"2/x", {2, 12}},
               {"two", {9, 12}}, {"", {9, 12}},  {"-1", {9, 12}},     {"40000", {9, 12}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TagLib::MP4::Tag tag;
    tag.setItem("disk", Item(9, 12));
    tag.setItem("trkn", Item(9, 12));
    MetadataValues edit;
    edit.disc = c.text;
    edit.track = c.text;
    WriteMp4Tag(tag, edit);
    EXPECT_EQ(Pair(tag, "disk"), c.stored);
    EXPECT_EQ(Pair(tag, "trkn"), c.stored);
  }
  TagLib::MP4::Tag empty;
  MetadataValues edit;
  edit.track = "4";
  WriteMp4Tag(empty, edit);
  // With no earlier item there is no total to keep, and 0 is stored.
  EXPECT_EQ(Pair(empty, "trkn"), std::make_pair(4, 0));
  MetadataValues read;
  ReadMp4Tag(empty, read);
  // A total of 0 is left out on reading, so the text is "4" and not "4/0".
  EXPECT_EQ(read.track, Optional<std::string>("4"));
}

TEST(Mp4Items, PlayCountText) {
  // The zero byte after the digits and the line break after the base64 text are both optional on
  // reading. The number follows the same rules as in ID3v2: hexadecimal is accepted, while a
  // negative or overflowing count is absent.
  const struct {
    const char* stored;
    Optional<std::uint32_t> read;
  } cases[] = {{"NwA=\n", 7u},             // "7" 00
               {"MHgxMAA=", 16u},          // "0x10" 00
               {"LTEA", {}},               // "-1" 00
               {"NDI5NDk2NzI5Ng==", {}}};  // "4294967296" without 00
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TagLib::MP4::Tag tag;
    SetText(tag, "----:com.corvane.dj:playcount", c.stored);
    MetadataValues read;
    // Preset so that the absent cases prove something: an item with an unreadable count must clear
    // the field, not leave the old 1 standing.
    read.playCount = 1u;
    ReadMp4Tag(tag, read);
    EXPECT_EQ(read.playCount, c.read);
  }
  TagLib::MP4::Tag tag;
  MetadataValues edit;
  edit.playCount = 7u;
  WriteMp4Tag(tag, edit);
  EXPECT_EQ(Text(tag, "----:com.corvane.dj:playcount"), "NwA=\n");
}

// Makes a marker set with one cue. Larger sets are put together by lifting that cue out again
// under the same index, as at() throws for any other.
MarkerTag WithCue(std::uint16_t index, std::int32_t start, const std::string& label = "") {
  MarkerTag tag;
  Marker cue;
  cue.start = start;
  cue.enabled = true;
  cue.label = label;
  tag.cues[index] = Cue{cue, false};
  return tag;
}

// Version 1 decides which of its slots are filled and where those cues lie, while version 2 adds
// what version 1 cannot hold: labels and cues in higher slots.
TEST(Mp4Items, VersionOneMarkersDecideTheirSlotsOverVersionTwo) {
  Bytes v1;
  WithCue(1, 1000).WriteV1(v1, false);

  TagLib::MP4::Tag onlyV1;
  SetText(onlyV1, "----:com.corvane.dj:markers", EncodedObjectText("Corvane Markers_", v1));
  MetadataValues read;
  ReadMp4Tag(onlyV1, read);
  ASSERT_EQ(read.cues.size(), 1u);
  EXPECT_EQ(read.cues.at(1).Value().marker.start, 1000);

  // Version 2 holds cue 0 (not in version 1: dropped), cue 1 with a label (version 1's position
  // wins) and cue 7 (beyond version 1's slots: kept).
  MarkerTag v2 = WithCue(0, 10);
  v2.cues[1] = WithCue(1, 20, "Named").cues.at(1);
  v2.cues[7] = WithCue(7, 70).cues.at(7);
  TagLib::MP4::Tag both;
  SetText(both, "----:com.corvane.dj:markers", EncodedObjectText("Corvane Markers_", v1));
  SetText(both, "----:com.corvane.dj:markersv2",
          EncodedObjectText("Corvane Markers2", SerializeMarkers2(v2)));
  MetadataValues merged;
  ReadMp4Tag(both, merged);
  // Three cues went into version 2, but cue 0 is gone because version 1 has that slot empty.
  ASSERT_EQ(merged.cues.size(), 2u);
  EXPECT_EQ(merged.cues.at(1).Value().marker.start, 1000);
  // The position 1000 and the label come from different items, so the merge works field by field
  // within a cue.
  EXPECT_EQ(merged.cues.at(1).Value().marker.label, "Named");
  EXPECT_EQ(merged.cues.at(7).Value().marker.start, 70);

  // A markers write rewrites both items, also when the file had only one.
  MetadataValues edit;
  // The lock is stored with the markers, so setting it alone is enough to start a markers write.
  edit.bpmLock = true;
  WriteMp4Tag(onlyV1, edit);
  EXPECT_TRUE(onlyV1.contains("----:com.corvane.dj:markersv2"));
  MetadataValues afterWrite;
  ReadMp4Tag(onlyV1, afterWrite);
  EXPECT_EQ(afterWrite.bpmLock, Optional<bool>(true));
  // The edit carried no cues; this one was read from the old item and merged before both items
  // were written.
  EXPECT_EQ(afterWrite.cues.at(1).Value().marker.start, 1000);
}

TEST(Mp4Items, CoverArtIsReadFromTheFirstPictureAndNeverWritten) {
  TagLib::MP4::Tag tag;
  const Bytes first = test::PictureBytes(1);
  const Bytes second = test::PictureBytes(2);
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(
      TagLib::MP4::CoverArt::PNG,
      TagLib::ByteVector(reinterpret_cast<const char*>(first.data()), first.size())));
  covers.append(TagLib::MP4::CoverArt(
      TagLib::MP4::CoverArt::JPEG,
      TagLib::ByteVector(reinterpret_cast<const char*>(second.data()), second.size())));
  tag.setItem("covr", Item(covers));
  MetadataValues read;
  ReadMp4Tag(tag, read);
  ASSERT_TRUE(read.albumArt.IsSet());
  EXPECT_EQ(*read.albumArt.Value().data, first);
  // The MIME type stays empty although the item records the picture as PNG.
  EXPECT_EQ(read.albumArt.Value().mimeType, "");
  EXPECT_EQ(read.albumArt.Value().description, "");

  MetadataValues edit;
  edit.albumArt = test::StoredRecord().albumArt;
  WriteMp4Tag(tag, edit);
  // Two pictures remain, so the edit neither replaced the list nor added to it.
  EXPECT_EQ(tag.item("covr").toCoverArtList().size(), 2u);
}

TEST(Mp4Items, EmptyTextsAndMalformedBlobsAreNotRead) {
  TagLib::MP4::Tag tag;
  SetText(tag,
          "\xA9"
          "cmt",
          "");
  // The title below still has to be read, so a malformed item costs only its own field.
  SetText(tag, "----:com.corvane.dj:beatgrid", "not base64 of an object");
  SetText(tag,
          "\xA9"
          "nam",
          "Title");
  // Has to be in place before the read that logs the warning.
  corvane::test::LogCapture log;
  MetadataValues read;
  ReadMp4Tag(tag, read);
  EXPECT_FALSE(read.comments.IsSet());
  EXPECT_FALSE(read.beatgrid.IsSet());
  EXPECT_EQ(read.title, Optional<std::string>("Title"));
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Metadata] Unable to deserialise Mp4 blob"));
}

// An item as text: the numbers of the number items, the strings of the others.
std::string Describe(const TagLib::String& name, const Item& item) {
  if (name == "trkn" || name == "disk") {
    const auto pair = item.toIntPair();
    return std::to_string(pair.first) + "/" + std::to_string(pair.second);
  }
  if (name == "tmpo") return std::to_string(item.toInt());
  return item.toStringList().toString("|").to8Bit(true);
}

TEST(Mp4Items, AWriteChangesOnlyTheItemsThatAreSet) {
  TagLib::MP4::Tag tag;
  WriteMp4Tag(tag, WithoutArt(test::StoredRecord()));
  // Two items the mapping does not know, one freeform and one with a short name; both must outlast
  // the write.
  SetText(tag, "----:com.example:foreign", "kept");
  SetText(tag,
          "\xA9"
          "too",
          "encoder");
  // A copy as text, so the later write to the tag cannot change what is compared.
  std::map<std::string, std::string> before;
  for (const auto& [name, item] : tag.itemMap()) before[name.to8Bit(true)] = Describe(name, item);
  MetadataValues edit;
  edit.title = "New title";
  WriteMp4Tag(tag, edit);
  std::map<std::string, std::string> after;
  for (const auto& [name, item] : tag.itemMap()) after[name.to8Bit(true)] = Describe(name, item);
  // The map keys are UTF-8, so the name's one-byte A9 appears here as the two bytes C2 A9.
  EXPECT_EQ(after.at("\xC2\xA9nam"), "New title");
  // The title is the only item allowed to differ, so it is taken out of both maps before they are
  // compared.
  after.erase("\xC2\xA9nam");
  before.erase("\xC2\xA9nam");
  EXPECT_EQ(after, before);
  // Guards against two equal but nearly empty maps: 20 items from the record besides the title,
  // and the two foreign ones.
  EXPECT_EQ(after.size(), 22u);
}

}  // namespace
}  // namespace corvane::metadata
