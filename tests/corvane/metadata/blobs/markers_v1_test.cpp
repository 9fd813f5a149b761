// The version-1 markers blob: both coders, the blob's fixed sizes, entry fields by version, and
// the merge into a markers-2 tag.
#include <gtest/gtest.h>

#include <functional>

#include "corvane/metadata/blobs/markers_v1.h"
#include "markers_test_support.h"

namespace corvane::metadata {
namespace {

using namespace test;

// The two coders that every writer and reader check runs through. The plain one stores full 8-bit
// bytes, the synch-safe one keeps the top bit of each byte clear.
const MarkerTagV1Encoder kPlain;
const SynchSafeMarkerTagEncoder kSynchSafe;
// Base pointers let one loop run the same checks on both coders; the calls dispatch to whichever
// coder the pointer names.
const MarkerTagV1Encoder* const kCoders[] = {&kPlain, &kSynchSafe};

// Runs one write into a fresh buffer, so a comparison sees exactly the bytes of that write and
// nothing left from an earlier one.
Bytes Written(const std::function<void(Bytes&)>& write) {
  Bytes out;
  write(out);
  return out;
}

// Pins the byte layout of each value kind by running the same lambda once with each coder and
// comparing against literal bytes.
TEST(MarkersV1Coders, WritersLayOutEachValue) {
  struct Case {
    const char* name;
    Bytes plain;
    Bytes synchSafe;
    std::function<void(const MarkerTagV1Encoder&, Bytes&)> write;
  };
  // Synch-safe numbers carry seven bits per byte: 1000 is 7 * 128 + 104, hence 07 68. A value
  // takes five bytes, 35 bits, so the sign fills the spare top bits: INT32_MIN has 1000 as its top
  // four bits, which becomes 1111000, or 0x78. A count takes only four bytes, which makes 2^28-1
  // the largest one that fits. Plain numbers are four big-endian bytes.
  const std::vector<Case> cases = {
      {"bool", {0x01}, {0x01}, [](auto& c, Bytes& o) { c.WriteBool(true, o); }},
      {"byte", {0xAB}, {0xAB}, [](auto& c, Bytes& o) { c.WriteByte(0xAB, o); }},
      {"value 1000",
       {0x00, 0x00, 0x03, 0xE8},
       {0x00, 0x00, 0x00, 0x07, 0x68},
       [](auto& c, Bytes& o) { c.WriteValue(1000, o); }},
      {"value -1",
       {0xFF, 0xFF, 0xFF, 0xFF},
       {0x7F, 0x7F, 0x7F, 0x7F, 0x7F},
       [](auto& c, Bytes& o) { c.WriteValue(-1, o); }},
      {"value min",
       {0x80, 0x00, 0x00, 0x00},
       {0x78, 0x00, 0x00, 0x00, 0x00},
       [](auto& c, Bytes& o) { c.WriteValue(INT32_MIN, o); }},
      {"count 14",
       {0x00, 0x00, 0x00, 0x0E},
       {0x00, 0x00, 0x00, 0x0E},
       [](auto& c, Bytes& o) { c.WriteCount(14, o); }},
      {"count 2^28-1",
       {0x0F, 0xFF, 0xFF, 0xFF},
       {0x7F, 0x7F, 0x7F, 0x7F},
       [](auto& c, Bytes& o) { c.WriteCount((1u << 28) - 1, o); }},
      {"colour",
       {0x00, 0xFF, 0x80, 0x01},
       {0x07, 0x7E, 0x00, 0x01},  // 0xFF8001 in 7-bit bytes
       [](auto& c, Bytes& o) {
         // The constructor arguments are whole steps of 0 to 255, so the half step for green has
         // to be set on the channel itself.
         Color colour(0xFF, 0x00, 0x01);
         colour.green = 0.5;  // 127.5 rounds to 128
         c.WriteColour(colour, o);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written([&](Bytes& o) { c.write(kPlain, o); }), c.plain);
    EXPECT_EQ(Written([&](Bytes& o) { c.write(kSynchSafe, o); }), c.synchSafe);
  }
}

TEST(MarkersV1Coders, ReadersTakeBackWhatTheWritersWrote) {
  for (const MarkerTagV1Encoder* coder : kCoders) {
    // The extremes and the negative numbers show that the sign survives the split into 7-bit
    // groups and back.
    for (std::int32_t value : {0, 1, -1, 1000, -1000, INT32_MAX, INT32_MIN}) {
      const Bytes bytes = Written([&](Bytes& o) { coder->WriteValue(value, o); });
      const std::uint8_t* cursor = bytes.data();
      EXPECT_EQ(coder->ReadValue(cursor, bytes.data() + bytes.size()), value);
      // The reader has to stop exactly where the writer did, after four plain or five synch-safe
      // bytes, or the next field of an entry would be read out of step.
      EXPECT_EQ(cursor, bytes.data() + bytes.size());
    }
    // The list ends at 2^28-1 because four 7-bit bytes hold no larger count.
    for (std::uint32_t count : {0u, 14u, (1u << 28) - 1}) {
      const Bytes bytes = Written([&](Bytes& o) { coder->WriteCount(count, o); });
      const std::uint8_t* cursor = bytes.data();
      EXPECT_EQ(coder->ReadCount(cursor, bytes.data() + bytes.size()), count);
    }
    const Bytes colour = Written([&](Bytes& o) { coder->WriteColour(Rgb(0x12, 0xFE, 0x80), o); });
    const std::uint8_t* cursor = colour.data();
    ExpectColour(coder->ReadColour(cursor, colour.data() + colour.size()), Rgb(0x12, 0xFE, 0x80));
  }
}

TEST(MarkersV1Coders, ShortDataReadsAsZeroAndLeavesTheCursor) {
  // Three bytes are one too few for a plain value or for a count of either coder, and two too few
  // for a synch-safe value.
  const Bytes three = {0x01, 0x02, 0x03};
  const std::uint8_t* end = three.data() + three.size();
  for (const MarkerTagV1Encoder* coder : kCoders) {
    const std::uint8_t* cursor = three.data();
    EXPECT_EQ(coder->ReadValue(cursor, end), 0);
    EXPECT_EQ(coder->ReadCount(cursor, end), 0u);
    // Both failed reads used this cursor, so neither may have consumed part of the data.
    EXPECT_EQ(cursor, three.data());
    // A second cursor that starts at the end covers the one-byte reads, which fail only when
    // nothing is left.
    const std::uint8_t* atEnd = end;
    EXPECT_FALSE(coder->ReadBool(atEnd, end));
    EXPECT_EQ(coder->ReadByte(atEnd, end), 0);
    EXPECT_EQ(atEnd, end);
  }
  // Plain colours read what is there; synch-safe colours need all four bytes.
  const std::uint8_t* cursor = three.data();
  // The first byte of a plain colour is skipped, 02 and 03 become red and green, and the missing
  // blue reads as 0.
  ExpectColour(kPlain.ReadColour(cursor, end), Rgb(0x02, 0x03, 0x00));
  // Reset before the next read, as the plain colour read was allowed to take bytes.
  cursor = three.data();
  ExpectColour(kSynchSafe.ReadColour(cursor, end), Rgb(0, 0, 0));
  EXPECT_EQ(cursor, three.data());
  // Only the low four bits of the first of five synch-safe value bytes count.
  const Bytes wide = {0x7F, 0x00, 0x00, 0x00, 0x01};
  cursor = wide.data();
  // 0x7F keeps its low four bits, 0xF, which land in bits 28 to 31, and the last byte adds 1,
  // giving 0xF0000001. The cast is needed because that number is above INT32_MAX.
  EXPECT_EQ(kSynchSafe.ReadValue(cursor, wide.data() + wide.size()),
            static_cast<std::int32_t>(0xF0000001));
}

// The size follows from the layout: 2 version bytes, 4 for the count, 14 entries of 19 bytes and 4
// for the track colour make 276.
TEST(MarkersV1Blob, OneCueWithThePlainCoder) {
  MarkerTag tag;
  tag.cues[0] = Cue{MakeMarker(1000, -1, Rgb(0xFF, 0, 0)), false};
  Bytes blob;
  tag.WriteV1(blob, false);
  ASSERT_EQ(blob.size(), 276u);
  // Version 2.5, the count 14 (five cues and nine loops), then the first entry: start 1000, end
  // -1, enabled 0, extra -1, colour with its leading zero, type 1, lock 0.
  const Bytes begin = {0x02, 0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x03, 0xE8, 0xFF, 0xFF, 0xFF,
                       0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + begin.size()), begin);
  // Then four empty cue slots, nine empty loop slots, and the white track colour.
  const Bytes emptyCue =
      Cat({U32(-1), U32(-1), {0x00}, U32(-1), {0x00, 0x00, 0x00, 0x00}, {0x00}, {0x00}});
  // An empty loop slot differs from an empty cue slot only in its type byte, 3 instead of 0. The
  // start of -1 is what marks either as empty.
  const Bytes emptyLoop =
      Cat({U32(-1), U32(-1), {0x00}, U32(-1), {0x00, 0x00, 0x00, 0x00}, {0x03}, {0x00}});
  Bytes expected = begin;
  // Cue slot 0 is already in the first 25 bytes, so four more fill the five cue slots.
  for (int i = 0; i < 4; ++i) expected = Cat({expected, emptyCue});
  for (int i = 0; i < 9; ++i) expected = Cat({expected, emptyLoop});
  // The tag's colour was never set, so the white written here is the default of a new tag.
  expected = Cat({expected, {0x00, 0xFF, 0xFF, 0xFF}});
  EXPECT_EQ(blob, expected);
}

// Each start, end and extra grows from four to five bytes, so an entry takes 22 bytes: 6 + 14 * 22
// + 4 = 318. The tag mixes filled and empty slots to show that every entry returns to its own
// slot.
TEST(MarkersV1Blob, SynchSafeBlobIs318BytesAndReadsBack) {
  MarkerTag tag;
  tag.colour = Rgb(0x11, 0x22, 0x33);
  Marker cue = MakeMarker(123456, 99, Rgb(1, 2, 3));
  cue.enabled = true;
  cue.extra = 42;
  cue.locked = true;
  // Slot 0 stays empty, so this cue keeps its number only if the writer fills the gap with an
  // empty entry. The flag set here has to come back through the type byte.
  tag.cues[1] = Cue{cue, true};
  tag.cues[4] = Cue{MakeMarker(5, -1, Rgb(0, 0, 0)), false};
  Marker loop = MakeMarker(1000, 2000, Rgb(9, 8, 7));
  loop.enabled = true;
  tag.loops[0] = loop;
  // The last loop slot of the blob, with a start of 0, which is a real position; only -1 means
  // empty.
  tag.loops[8] = MakeMarker(0, 1, Rgb(0, 0, 0));
  // Not in the blob: labels, cues from slot 5, flips, the lock.
  tag.cues[2] = Cue{MakeMarker(7, -1, Rgb(0, 0, 0), "label"), false};
  tag.cues[5] = Cue{MakeMarker(7, -1, Rgb(0, 0, 0)), false};
  tag.bpmLock = true;

  // The same tag goes through both coders, and what is read back must not depend on which one was
  // used.
  for (bool synchSafe : {true, false}) {
    SCOPED_TRACE(synchSafe);
    Bytes blob;
    tag.WriteV1(blob, synchSafe);
    EXPECT_EQ(blob.size(), synchSafe ? 318u : 276u);
    // Both coders agree on these six bytes, since the version bytes and the count 14 are all below
    // 128.
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 6), (Bytes{0x02, 0x05, 0, 0, 0, 0x0E}));

    const MarkerTag read = DeserializeMarkersV1(blob.data(), blob.data() + blob.size(), synchSafe);
    // Built up from an empty tag, so anything the blob should not carry must be absent from the
    // result. Cue 2 returns without its label and cue 5 does not return.
    MarkerTag expected;
    expected.colour = tag.colour;
    expected.cues[1] = tag.cues[1];
    expected.cues[2] = Cue{MakeMarker(7, -1, Rgb(0, 0, 0)), false};
    expected.cues[4] = tag.cues[4];
    expected.loops = tag.loops;
    ExpectTag(read, expected);
  }
}

// Entries written by hand: the version decides which fields an entry has.
TEST(MarkersV1Blob, EntryFieldsFollowTheVersion) {
  // Version 1.0: start, colour, type.
  const Bytes v1 = Cat({{0x01, 0x00},
                        U32(3),
                        U32(100),
                        {0x00, 0x10, 0x20, 0x30},
                        {0x01},
                        U32(200),
                        {0x00, 0, 0, 0},
                        {0x00},
                        U32(300),
                        {0x00, 1, 1, 1},
                        {0x01}});
  // Each entry is nine bytes here. The middle one has type 0 and makes no cue, but still uses up
  // slot 1, so the third entry becomes cue 2.
  const MarkerTag old = DeserializeMarkersV1(v1.data(), v1.data() + v1.size(), false);
  ASSERT_EQ(old.cues.size(), 2u);  // types 1, 0, 1: cues 0 and 2
  // Version 1.0 stores no end, so the marker gets -1 for it.
  ExpectMarker(old.cues.at(0).marker, MakeMarker(100, -1, Rgb(0x10, 0x20, 0x30)));
  ExpectMarker(old.cues.at(2).marker, MakeMarker(300, -1, Rgb(1, 1, 1)));
  // A new tag is white, yet reading sets the colour even from missing bytes, and those read as
  // zero.
  ExpectColour(old.colour, Rgb(0, 0, 0));  // no colour bytes after the entries: black
}

// Two later layouts, each read with the plain coder: the fields an entry lacks must keep their
// defaults without shifting the fields after them.
TEST(MarkersV1Blob, VersionsTwoTwoAndTwoFive) {
  // 2.2: start, end, enabled, colour, type (no extra, no lock).
  const Bytes v22 = Cat({{0x02, 0x02},
                         U32(1),
                         U32(10),
                         U32(20),
                         {0x01},
                         {0x00, 5, 6, 7},
                         {0x02},
                         {0x00, 0xAA, 0xBB, 0xCC}});
  const MarkerTag tag22 = DeserializeMarkersV1(v22.data(), v22.data() + v22.size(), false);
  // Type 2 makes a cue just as type 1 does, and the difference is kept in typeTwo.
  ASSERT_EQ(tag22.cues.count(0), 1u);
  Marker expected = MakeMarker(10, 20, Rgb(5, 6, 7));
  expected.enabled = true;
  ExpectMarker(tag22.cues.at(0).marker, expected);
  EXPECT_TRUE(tag22.cues.at(0).typeTwo);
  ExpectColour(tag22.colour, Rgb(0xAA, 0xBB, 0xCC));

  // 2.5 loop slots: an empty one (start -1) takes its slot without making a loop.
  const Bytes v25 = Cat({{0x02, 0x05}, U32(3), U32(-1), U32(-1), {0x00}, U32(-1), {0x00, 0, 0, 0},
                         {0x03},       {0x00}, U32(1),  U32(2),  {0x01}, U32(9),  {0x00, 1, 2, 3},
                         {0x03},       {0x01}, U32(1),  U32(2),  {0x00}, U32(9),  {0x00, 1, 2, 3},
                         {0x07},       {0x01}});
  const MarkerTag tag25 = DeserializeMarkersV1(v25.data(), v25.data() + v25.size(), false);
  // The second entry is the only loop, and it sits in slot 1 because the empty entry before it
  // took slot 0.
  ASSERT_EQ(tag25.loops.size(), 1u);
  Marker loop = MakeMarker(1, 2, Rgb(1, 2, 3));
  loop.enabled = true;
  loop.extra = 9;
  loop.locked = true;
  ExpectMarker(tag25.loops.at(1), loop);
  EXPECT_TRUE(tag25.cues.empty());           // type 7 is ignored
  ExpectColour(tag25.colour, Rgb(0, 0, 0));  // missing colour bytes read as black
}

// Four billion entries claimed in a few bytes: without the stop at the data's end this would
// spin until the test's time-out.
TEST(MarkersV1Blob, CountsFromTheFileStopAtTheDataEnd) {
  // After the claimed count only four bytes follow, enough for a start of 5 but not for a whole
  // entry, so no cue may come of them.
  const Bytes blob = Cat({{0x02, 0x05}, U32(0xFFFFFFFF), U32(5)});
  const MarkerTag tag = DeserializeMarkersV1(blob.data(), blob.data() + blob.size(), false);
  EXPECT_TRUE(tag.cues.empty());
  EXPECT_TRUE(tag.loops.empty());
  // The largest synch-safe count, 2^28-1, followed by a single byte. Only the return of the call
  // matters here, so its result is not used.
  const Bytes synchSafe = {0x02, 0x05, 0x7F, 0x7F, 0x7F, 0x7F, 0x01};
  DeserializeMarkersV1(synchSafe.data(), synchSafe.data() + synchSafe.size(), true);
}

TEST(MarkersV1Merge, TableOfCases) {
  // The two markers differ in positions, colour and flags, so the expected tags show which side
  // each field came from. Only this one has a label and unknown bytes, which the v1 blob cannot
  // store.
  Marker labelled = MakeMarker(100, -1, Rgb(1, 1, 1), "Intro");
  labelled.unknownBytes = std::make_shared<const Bytes>(Bytes{0xEE});
  Marker fromV1 = MakeMarker(150, 160, Rgb(2, 2, 2));
  fromV1.enabled = true;
  fromV1.extra = 5;
  fromV1.locked = true;

  struct Case {
    const char* name;
    MarkerTag markers2;
    MarkerTag v1;
    MarkerTag expected;
  };
  std::vector<Case> cases;
  {
    Case c;
    c.name = "v1 lacks cue 3: removed; cue 7 stays";
    // The blob covers cue slots 0 to 4, so a cue missing there counts as deleted, while slot 7
    // lies outside it and its absence says nothing.
    c.markers2.cues[3] = Cue{labelled, false};
    c.markers2.cues[7] = Cue{labelled, false};
    c.expected.cues[7] = Cue{labelled, false};
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "both have it: positions from v1, label and unknown bytes kept";
    c.markers2.cues[0] = Cue{labelled, false};
    c.v1.cues[0] = Cue{fromV1, true};
    // Starts from the v1 marker and takes back just the two fields that exist only in markers-2.
    // The cue's typeTwo also comes from v1.
    Marker merged = fromV1;
    merged.label = "Intro";
    merged.unknownBytes = labelled.unknownBytes;
    c.expected.cues[0] = Cue{merged, true};
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "only v1 has it: copied";
    c.v1.cues[4] = Cue{fromV1, false};
    c.v1.loops[8] = fromV1;
    c.expected.cues[4] = Cue{fromV1, false};
    c.expected.loops[8] = fromV1;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "loops: removed, merged, kept from slot 9";
    // Loops follow the same rule with nine slots: 0 is inside the blob's range and goes, 2 is
    // merged, and 9 is the first slot out of range.
    c.markers2.loops[0] = labelled;
    c.markers2.loops[2] = labelled;
    c.markers2.loops[9] = labelled;
    c.v1.loops[2] = fromV1;
    Marker merged = fromV1;
    merged.label = "Intro";
    merged.unknownBytes = labelled.unknownBytes;
    c.expected.loops[2] = merged;
    c.expected.loops[9] = labelled;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "colour from v1; flips, lock and trailing bytes untouched";
    c.markers2.bpmLock = true;
    c.markers2.colour = Rgb(1, 2, 3);
    Flip flip;
    flip.label = "f";
    c.markers2.flips[0] = flip;
    c.markers2.trailingBytes = std::make_shared<const Bytes>(Bytes{0x41, 0x00});
    c.v1.colour = Rgb(9, 9, 9);
    // Set against the true above, this shows that the lock of the v1 tag is not copied over.
    c.v1.bpmLock = false;
    c.expected = c.markers2;
    c.expected.colour = Rgb(9, 9, 9);
    cases.push_back(c);
  }
  // The cases are taken by non-const reference because the merge changes the markers-2 tag in
  // place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeMarkersV1(c.markers2, c.v1);
    ExpectTag(c.markers2, c.expected);
  }
}

}  // namespace
}  // namespace corvane::metadata
