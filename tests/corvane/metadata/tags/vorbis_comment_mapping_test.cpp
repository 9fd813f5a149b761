// The FLAC and Ogg Vorbis forms of a track's metadata on Vorbis comments built in memory: field
// rules, number rules, the maker's blobs, what a write leaves alone.

#include <gtest/gtest.h>

#include <taglib/xiphcomment.h>

#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/encoded_geob.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/tag_text.h"
#include "corvane/metadata/tags/vorbis_comment_mapping.h"
#include "corvane/metadata/tags/xiph_fields.h"
#include "support/log_capture.h"
#include "tag_test_values.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using TagLib::Ogg::XiphComment;

// The comment as its fields' texts, "KEY=value" in key order (values in UTF-8).
std::vector<std::string> Fields(const XiphComment& comment) {
  std::vector<std::string> fields;
  for (const auto& [key, values] : comment.fieldListMap()) {
    // A key with several values gives one entry for each, in stored order, so a duplicate shows up
    // as an extra line.
    for (const auto& value : values) fields.push_back(ToUtf8(key) + "=" + ToUtf8(value));
  }
  return fields;
}

// The placeholder keeps an absent field apart from one whose text is empty.
std::string Value(const XiphComment& comment, const char* key) {
  return ReadXiphText(comment, key).value_or("<missing>");
}

// Serializes the comment and parses the bytes into a new one, so a read after it sees only what
// survives storage and not state left in the original object.
XiphComment RoundTrip(const XiphComment& comment) {
  return XiphComment(const_cast<XiphComment&>(comment).render());
}

// The last argument turns off replacement: a second call with the same key adds a second value.
// TagLib folds the key to upper case on the way in.
void Add(XiphComment& comment, const char* key, const std::string& value) {
  comment.addField(key, FromUtf8(value), false);
}

// Every field but the album art, which FLAC keeps in blocks of the file.
MetadataValues WithoutArt(MetadataValues values) {
  // The parameter is a copy, so the caller's record keeps its art.
  values.albumArt.Unset();
  return values;
}

TEST(FlacComment, EveryStoredFieldReadsBackAfterARenderedComment) {
  XiphComment comment;
  const MetadataValues values = WithoutArt(test::StoredRecord());
  WriteFlacComment(comment, values);
  MetadataValues read;
  ReadFlacComment(RoundTrip(comment), read);
  EXPECT_TRUE(read == values);
  // Decimals are stored with six places, whatever precision the value needs.
  EXPECT_EQ(Value(comment, "BPM"), "128.500000");
  EXPECT_EQ(Value(comment, "CORVANE_PLAYCOUNT"), "42");
  EXPECT_EQ(Value(comment, "CORVANE_ANALYSIS_FLAGS"), "AQIDBAUGBwg=\n");
  EXPECT_EQ(Value(comment, "CORVANE_BEATGRID"),
            EncodedObjectText("Corvane BeatGrid", SerializeBeatgrid(values.beatgrid.Value())));
  // The autotags blob: 01 01 and the BPM "%.2f", auto gain and adjustment "%.3f", each ending 00.
  Bytes autotags = {0x01, 0x01};
  // With the two leading bytes this comes to 2 + 7 + 7 + 6 = 22 bytes: each text and its zero.
  for (const char* text : {"128.50", "-3.500", "0.250"}) {
    autotags.insert(autotags.end(), text, text + std::strlen(text));
    autotags.push_back(0);
  }
  EXPECT_EQ(Value(comment, "CORVANE_AUTOGAIN"), EncodedObjectText("Corvane Autotags", autotags));
  // Two leading bytes, 01 05, and then the raw columns; in Ogg the same data is hexadecimal text
  // instead.
  Bytes overview = {0x01, 0x05};
  const Bytes columns = test::OverviewBytes();
  overview.insert(overview.end(), columns.begin(), columns.end());
  EXPECT_EQ(Value(comment, "CORVANE_OVERVIEW"), EncodedObjectText("Corvane Overview", overview));
  const auto markers = EncodedGeob::Parse(Value(comment, "CORVANE_MARKERS_V2"));
  ASSERT_TRUE(markers);
  EXPECT_EQ(markers->description, "Corvane Markers2");
  // The data length plus 42 must be a multiple of 512, so lengths such as 470 or 982 pass.
  EXPECT_EQ(markers->data.size() % 512, (512 - 42) % 512);  // the padded blob
}

TEST(FlacComment, DecimalAndCountRules) {
  // A leading number is enough and the rest is ignored, a blank in front is allowed and
  // hexadecimal counts: " 0x10" is 16. Text without a number, a value too large for a double and
  // infinity all leave the field unset.
  const struct {
    const char* bpm;
    Optional<double> expected;
  } bpms[] = {{"128.5 bpm", 128.5}, {" 0x10", 16.0}, {"fast", {}}, {"1e999", {}}, {"inf", {}}};
  for (const auto& c : bpms) {
    SCOPED_TRACE(c.bpm);
    XiphComment comment;
    Add(comment, "BPM", c.bpm);
    MetadataValues read;
    read.bpm = 99.0;  // an invalid text unsets what was there
    ReadFlacComment(comment, read);
    EXPECT_EQ(read.bpm, c.expected);
  }
  // 4294967295 is the largest 32-bit count and is kept. One more, or a minus sign, unsets the
  // field instead of wrapping round to some other count.
  const struct {
    const char* count;
    Optional<std::uint32_t> expected;
  } counts[] = {{" 0x10", 16u}, {"12 plays", 12u},  {"4294967295", 4294967295u},
                {"-1", {}},     {"4294967296", {}}, {"many", {}}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.count);
    XiphComment comment;
    Add(comment, "CORVANE_PLAYCOUNT", c.count);
    MetadataValues read;
    // A value set beforehand, so that an unset result must come from the read and not from the
    // empty record.
    read.playCount = 5u;
    ReadFlacComment(comment, read);
    EXPECT_EQ(read.playCount, c.expected);
  }
}

TEST(FlacComment, TheAutotagsBpmRefinesAMatchingWholeBpm) {
  // The blob's value wins where the BPM field is missing or is a whole number it could be rounded
  // to: 128.50 refines both 128 and 129. 127 is more than one away from 128.02 and stays. 128.1 is
  // close to 128.02 but not whole, so it counts as the more deliberate value and stays too.
  const struct {
    const char* bpm;
    const char* autotagsBpm;
    Optional<double> expected;
  } cases[] = {{"128", "128.02", 128.02}, {"127", "128.02", 127.0}, {nullptr, "128.02", 128.02},
               {"129", "128.50", 128.5},  {"128", "128.50", 128.5}, {"128.1", "128.02", 128.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bpm ? c.bpm : "no bpm") + " / " + c.autotagsBpm);
    XiphComment comment;
    // A null entry leaves the BPM field out altogether, which is not the same as an empty text.
    if (c.bpm) Add(comment, "BPM", c.bpm);
    Bytes blob = {0x01, 0x01};
    for (const char* text : {c.autotagsBpm, "-1.000", "0.000"}) {
      blob.insert(blob.end(), text, text + std::strlen(text));
      blob.push_back(0);
    }
    Add(comment, "CORVANE_AUTOGAIN", EncodedObjectText("Corvane Autotags", blob));
    MetadataValues read;
    ReadFlacComment(comment, read);
    EXPECT_EQ(read.bpm, c.expected);
    // The gain comes from the blob in each case, also where its BPM is passed over.
    EXPECT_EQ(read.autoGain, Optional<double>(-1.0));
  }
}

TEST(FlacComment, TextFieldsJoinValuesReplaceThemAndAnEmptyTextRemoves) {
  XiphComment comment;
  Add(comment, "ARTIST", "A");
  Add(comment, "ARTIST", "B");
  Add(comment, "title", "lower-case key");
  MetadataValues read;
  ReadFlacComment(comment, read);
  // Two stored values become one text joined by a space. The write below then puts a single value
  // in place of both.
  EXPECT_EQ(read.artist, Optional<std::string>("A B"));
  EXPECT_EQ(read.title, Optional<std::string>("lower-case key"));

  MetadataValues edit;
  edit.artist = "C";
  WriteFlacComment(comment, edit);
  EXPECT_EQ(Fields(comment), (std::vector<std::string>{"ARTIST=C", "TITLE=lower-case key"}));
  // An empty text is a set value and removes the field; an unset one, like the title in this edit,
  // leaves the stored field alone.
  edit.artist = "";
  WriteFlacComment(comment, edit);
  EXPECT_EQ(Fields(comment), (std::vector<std::string>{"TITLE=lower-case key"}));
}

TEST(FlacComment, TheCommentGoesToDescriptionWhenThereIsOneElseToComment) {
  XiphComment withDescription;
  Add(withDescription, "DESCRIPTION", "old");
  Add(withDescription, "COMMENT", "other");
  MetadataValues read;
  ReadFlacComment(withDescription, read);
  // DESCRIPTION wins over COMMENT when both are present, and the write below follows the same
  // choice, so what is read is also what gets replaced.
  EXPECT_EQ(read.comments, Optional<std::string>("old"));
  MetadataValues edit;
  edit.comments = "new";
  WriteFlacComment(withDescription, edit);
  EXPECT_EQ(Fields(withDescription),
            (std::vector<std::string>{"COMMENT=other", "DESCRIPTION=new"}));

  XiphComment plain;
  // With no DESCRIPTION to update, the write creates a COMMENT and does not add a DESCRIPTION.
  WriteFlacComment(plain, edit);
  EXPECT_EQ(Fields(plain), (std::vector<std::string>{"COMMENT=new"}));
}

TEST(FlacComment, AWriteChangesOnlyTheFieldsThatAreSet) {
  XiphComment comment;
  WriteFlacComment(comment, WithoutArt(test::StoredRecord()));
  Add(comment, "FOREIGN", "kept");
  Add(comment, "CORVANE_SOMETHING_NEW", "kept too");
  const std::vector<std::string> before = Fields(comment);

  MetadataValues onlyBeatgrid;
  Beatgrid beatgrid;
  beatgrid.terminalPosition = 1.25f;
  beatgrid.terminalBpm = 90.0f;
  onlyBeatgrid.beatgrid = beatgrid;
  WriteFlacComment(comment, onlyBeatgrid);
  std::vector<std::string> after = Fields(comment);
  // Equal sizes make the comparison by index valid: entries come in key order, so a rewritten
  // beatgrid keeps its position and the others line up.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].rfind("CORVANE_BEATGRID=", 0) == 0) {
      EXPECT_NE(after[i], before[i]);
    } else {
      EXPECT_EQ(after[i], before[i]);
    }
  }

  // Nothing to write: an unfinished overview, an invalid beatgrid (which would otherwise remove
  // the stored one), empty maps.
  MetadataValues nothing;
  nothing.overview = Overview();
  Beatgrid invalid;
  invalid.markers = {{5.0f, 0}};
  invalid.terminalPosition = 1.0f;
  invalid.terminalBpm = 120.0f;
  nothing.beatgrid = invalid;
  WriteFlacComment(comment, nothing);
  // Compared with the state after the beatgrid edit, so the grid written there must still be
  // stored.
  EXPECT_EQ(Fields(comment), after);
}

TEST(FlacComment, AMarkersWriteKeepsWhatTheRecordDoesNotMention) {
  XiphComment comment;
  // Holds a flip in slot 2 and a cue in slot 4. The edit below names only the colour and cues 4
  // and 5, so the write has to merge into the stored blob and not build a new one.
  MarkerTag stored;
  Flip flip;
  flip.label = "Flip";
  flip.enabled = true;
  flip.actions = {FlipAction{1, {1.0, 2.0, 0.5}}};
  stored.flips[2] = flip;
  Marker cue;
  cue.start = 100;
  stored.cues[4] = Cue{cue, false};
  Add(comment, "CORVANE_MARKERS_V2",
      EncodedObjectText("Corvane Markers2", SerializeMarkers2(stored)));

  MetadataValues edit;
  edit.colour = Color(1, 2, 3);
  // The entry exists but holds no cue, which deletes slot 4. A slot without any entry is left as
  // stored.
  edit.cues[4] = Optional<Cue>();  // a removal
  cue.start = 200;
  edit.cues[5] = Cue{cue, false};
  WriteFlacComment(comment, edit);

  MetadataValues read;
  ReadFlacComment(comment, read);
  ASSERT_EQ(read.flips.size(), 1u);
  EXPECT_EQ(read.flips.at(2).Value().label, "Flip");
  // Cue 4 is gone and cue 5 is new, so one remains; flip 2 came through although the edit never
  // mentioned it.
  ASSERT_EQ(read.cues.size(), 1u);
  EXPECT_EQ(read.cues.at(5).Value().marker.start, 200);
  EXPECT_EQ(read.colour, Optional<Color>(Color(1, 2, 3)));
}

TEST(FlacComment, AMalformedBlobIsSkippedWithAWarningAndTheRestIsRead) {
  XiphComment comment;
  Add(comment, "CORVANE_BEATGRID", "bm90IGFuIG9iamVjdA==\n");  // "not an object"
  Add(comment, "CORVANE_OVERVIEW",
      EncodedObjectText("Corvane Overview", Bytes{0x01, 0x05}));  // header only
  Add(comment, "TITLE", "Still read");
  // Has to exist before the read, or the warnings would be logged before anyone captures them.
  LogCapture log;
  MetadataValues read;
  ReadFlacComment(comment, read);
  EXPECT_EQ(read.title, Optional<std::string>("Still read"));
  EXPECT_FALSE(read.beatgrid.IsSet());
  EXPECT_FALSE(read.overview.IsSet());
  // One fault gives two messages: the first says what is wrong with the data, the second names the
  // field it came from.
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Metadata] Invalid MIME Type in EncodedGeob."));
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Metadata] Unable to deserialize FLAC blob : CORVANE_BEATGRID"));
}

TEST(XiphFieldBytes, ValuesJoinWithASpaceAndZeroBytesKeepTheirPlace) {
  XiphComment comment;
  Add(comment, "RAW", "A");
  Add(comment, "RAW", "B");
  // Repeated values are joined with a space here too, just as text fields are.
  EXPECT_EQ(ReadXiphFieldBytes(comment.fieldListMap(), "RAW"), (Bytes{'A', ' ', 'B'}));
  EXPECT_EQ(ReadXiphFieldBytes(comment.fieldListMap(), "raw"), Bytes());  // names are exact
  EXPECT_EQ(ReadXiphFieldBytes(comment.fieldListMap(), "NONE"), Bytes());

  // Zero bytes in the middle and bytes that are not valid UTF-8 (E9, FF): reading this as text
  // would cut or alter it.
  const Bytes raw = {0x01, 0x01, 'Q', 0x00, 0xE9, 0x00, 0x00, 0xFF};
  WriteXiphBytes(comment, "RAW", raw);
  // One character for each byte, 8 in all, so nothing ended at the first zero and no byte was
  // expanded.
  EXPECT_EQ(comment.fieldListMap()["RAW"].front().size(), raw.size());
  EXPECT_EQ(ReadXiphFieldBytes(comment.fieldListMap(), "RAW"), raw);
}

TEST(OggComment, EveryStoredFieldReadsBackAfterARenderedComment) {
  XiphComment comment;
  // The album art stays in this record, because Ogg keeps pictures inside the comment itself.
  const MetadataValues values = test::StoredRecord();
  WriteOggComment(comment, values);
  MetadataValues read;
  ReadOggComment(RoundTrip(comment), read);
  EXPECT_TRUE(read == values);
  EXPECT_EQ(Value(comment, "AUTO_GAIN"), "-3.500000");
  EXPECT_EQ(Value(comment, "AUTO_GAIN_ADJ"), "0.250000");
  EXPECT_EQ(Value(comment, "CORVANE_BEATGRID"), SerializeBeatgridText(values.beatgrid.Value()));
  const std::string overview = Value(comment, "CORVANE_OVERVIEW");
  // The 16-character prefix plus two hexadecimal digits for each of 3840 column bytes: 16 + 7680 =
  // 7696.
  EXPECT_EQ(overview.size(), 7696u);
  EXPECT_EQ(overview.substr(0, 20), "0000000100000005030A");
  // The markers blob keeps its zero bytes in the comment.
  const Bytes markers = ReadXiphFieldBytes(comment.fieldListMap(), "CORVANE_MARKERS2");
  // The expected bytes are made from the same record through a MarkerTag, so the stored field must
  // be the raw blob, without a text encoding around it.
  EXPECT_EQ(markers, SerializeMarkers2([&] {
              MarkerTag tag;
              tag.ApplyMetadataValues(values);
              return tag;
            }()));
  EXPECT_EQ(markers.back(), 0);
  EXPECT_EQ(comment.pictureList().size(), 1u);
  EXPECT_EQ(comment.pictureList().front()->type(), TagLib::FLAC::Picture::FrontCover);
  // The first two names belong to the FLAC form and YEAR is only read, so an Ogg write must create
  // none of them.
  for (const char* key : {"CORVANE_MARKERS_V2", "CORVANE_AUTOGAIN", "YEAR"}) {
    EXPECT_FALSE(comment.contains(key)) << key;
  }
}

TEST(OggComment, YearFromDateElseFromYearAndOnlyDateIsWritten) {
  XiphComment both;
  Add(both, "DATE", "2019");
  Add(both, "YEAR", "2018");
  MetadataValues read;
  ReadOggComment(both, read);
  EXPECT_EQ(read.year, Optional<std::string>("2019"));

  XiphComment onlyYear;
  Add(onlyYear, "YEAR", "2018");
  MetadataValues readYear;
  ReadOggComment(onlyYear, readYear);
  EXPECT_EQ(readYear.year, Optional<std::string>("2018"));
  MetadataValues edit;
  edit.year = "2020";
  WriteOggComment(onlyYear, edit);
  // The old YEAR stays as it was. That does no harm to later reads, since DATE is preferred.
  EXPECT_EQ(Fields(onlyYear), (std::vector<std::string>{"DATE=2020", "YEAR=2018"}));
}

TEST(OggComment, OverviewTextsThatAreNotOursAreIgnored) {
  const std::string columns(16, 'A');
  // After the 16-character prefix the digits are taken in pairs and a lone last one is dropped:
  // "7F7" gives the byte 7F, while a single "7" gives no byte at all and the text is ignored. One
  // byte is enough for a valid overview.
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"prefix and one byte", "0000000100000005" + std::string("7F"), true},
      {"odd length drops the last character", "00000001000000057F7", true},
      {"wrong prefix", "0000000200000005" + columns, false},
      {"prefix alone", "0000000100000005", false},
      {"17 characters", "00000001000000057", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XiphComment comment;
    Add(comment, "CORVANE_OVERVIEW", c.text);
    MetadataValues read;
    ReadOggComment(comment, read);
    // Fatal on purpose: the lines below take the value, which must exist first.
    ASSERT_EQ(read.overview.IsSet(), c.read);
    if (c.read) {
      EXPECT_TRUE(read.overview.Value().IsFinalised());
      EXPECT_EQ(read.overview.Value().GetColumn(0)[0], 0x7F);
    }
  }
}

TEST(OggComment, AutoGainFieldsStandAloneAndInvalidTextChangesNothing) {
  XiphComment comment;
  MetadataValues edit;
  edit.autoGain = -2.0;
  WriteOggComment(comment, edit);
  // Only the field that was set is written; the adjustment does not appear with a default beside
  // it.
  EXPECT_EQ(Fields(comment), (std::vector<std::string>{"AUTO_GAIN=-2.000000"}));

  XiphComment invalid;
  Add(invalid, "AUTO_GAIN", "loud");
  Add(invalid, "AUTO_GAIN_ADJ", "0.5");
  MetadataValues read;
  // Unlike the FLAC BPM, where invalid text unsets the field, the unreadable gain here leaves the
  // earlier 1.0 in place. The valid adjustment next to it is still read.
  read.autoGain = 1.0;
  ReadOggComment(invalid, read);
  EXPECT_EQ(read.autoGain, Optional<double>(1.0));
  EXPECT_EQ(read.autoGainAdjust, Optional<double>(0.5));
}

}  // namespace
}  // namespace corvane::metadata
