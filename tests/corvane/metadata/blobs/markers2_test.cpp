// The markers-2 blob: body entries byte for byte, the padded base64 blob, what survives a rewrite,
// the writer's slot limits, and taking a tag into and out of a track's values.
#include <gtest/gtest.h>

#include <random>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "markers_test_support.h"

namespace corvane::metadata {
namespace {

using namespace test;

// An entry is its name, a zero byte, a big-endian payload length and the payload. This one takes 5
// + 1 + 4 + 4 = 14 bytes; the lock entry below takes 13.
const Bytes kColourEntryWhite = Cat({TextBytes("COLOR"), {0x00}, U32(4), {0x00, 0xFF, 0xFF, 0xFF}});
const Bytes kBpmLockOff = Cat({TextBytes("BPMLOCK"), {0x00}, U32(1), {0x00}});

// A cue, a loop, a flip with both kinds of action, colour and lock, as the format lays them out.
struct Example {
  MarkerTag tag;
  // The bytes expected for the tag above, written out by hand so that reader and writer are each
  // checked against a fixed layout and not merely against each other.
  Bytes body;
};

Example FullExample() {
  Example example;
  MarkerTag& tag = example.tag;
  tag.colour = Rgb(0x10, 0x20, 0x30);
  tag.bpmLock = true;
  // A cue entry has no end field, so the end must be -1 here to compare equal after reading.
  Marker cue = MakeMarker(1500, -1, Rgb(0xFF, 0, 0), "Drop");
  cue.enabled = true;
  tag.cues[3] = Cue{cue, false};
  Marker loop = MakeMarker(1000, 5000, Rgb(0x12, 0x34, 0x56));
  loop.enabled = true;
  loop.locked = true;
  tag.loops[1] = loop;
  Flip flip;
  flip.label = "F";
  flip.loop = true;
  flip.enabled = true;
  // Type 1 stores three doubles and type 2 only two. The third value of the type-2 action is 1.0
  // because that is what the reader fills in.
  flip.actions = {FlipAction{1, {1.0, 2.0, 0.5}}, FlipAction{2, {0.25, 4.0, 1.0}}};
  tag.flips[0] = flip;

  // The order is fixed: colour, cues, loops, lock, flips. The cue payload of 17 is 2 for the
  // index, 4 for the start, 4 for the colour, 2 for the enabled and locked flags and 5 for "Drop"
  // with its zero. A loop has two more 32-bit fields, the end and the extra value, hence 21 with
  // an empty label. The flip's 60 is 10 bytes up to and including the action count, then 29 and 21
  // for its actions.
  example.body = Cat({
      {0x01, 0x01},
      TextBytes("COLOR"),
      {0x00},
      U32(4),
      {0x00, 0x10, 0x20, 0x30},
      TextBytes("CUE"),
      {0x00},
      U32(17),
      {0x00, 0x03},
      {0x00, 0x00, 0x05, 0xDC},
      {0x00, 0xFF, 0x00, 0x00},
      {0x01, 0x00},
      TextBytes("Drop"),
      {0x00},
      TextBytes("LOOP"),
      {0x00},
      U32(21),
      {0x00, 0x01},
      {0x00, 0x00, 0x03, 0xE8},
      {0x00, 0x00, 0x13, 0x88},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {0x00, 0x12, 0x34, 0x56},
      {0x01, 0x01},
      {0x00},
      TextBytes("BPMLOCK"),
      {0x00},
      U32(1),
      {0x01},
      TextBytes("FLIP"),
      {0x00},
      U32(60),
      {0x00, 0x00},
      {0x01},
      TextBytes("F"),
      {0x00},
      {0x01},
      U32(2),
      {0x01},
      U32(24),
      {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
      {0x40, 0x00, 0, 0, 0, 0, 0, 0},
      {0x3F, 0xE0, 0, 0, 0, 0, 0, 0},
      {0x02},
      U32(16),
      {0x3F, 0xD0, 0, 0, 0, 0, 0, 0},
      {0x40, 0x10, 0, 0, 0, 0, 0, 0},
  });
  return example;
}

// Colour and lock are written even at their defaults, white and off: 2 header bytes + 14 + 13 =
// 29. Reading a body that lacks both entries leaves the same defaults.
TEST(Markers2Body, DefaultTagWritesColourAndLockOnly) {
  const Bytes body = WriteBody(MarkerTag());
  EXPECT_EQ(body, Cat({{0x01, 0x01}, kColourEntryWhite, kBpmLockOff}));
  EXPECT_EQ(body.size(), 29u);

  const MarkerTag read = ReadBody({0x01, 0x01});
  ExpectTag(read, MarkerTag());
  ExpectColour(read.colour, Rgb(255, 255, 255));
}

TEST(Markers2Body, EveryEntryKindMatchesItsLayoutBothWays) {
  const Example example = FullExample();
  EXPECT_EQ(WriteBody(example.tag), example.body);
  ExpectTag(ReadBody(example.body), example.tag);
}

TEST(Markers2Body, ColoursRoundHalvesAwayFromZeroAndReadAsBytes) {
  MarkerTag tag;
  Color colour;
  colour.red = 1.0;
  colour.green = 0.5;  // 127.5
  colour.blue = 0.0;
  tag.colour = colour;
  const Bytes body = WriteBody(tag);
  // Skips the two header bytes and takes the 14 bytes of the colour entry.
  EXPECT_EQ(Bytes(body.begin() + 2, body.begin() + 16),
            Cat({TextBytes("COLOR"), {0x00}, U32(4), {0x00, 0xFF, 0x80, 0x00}}));
  // The stored 80 reads back as 128/255, so a channel of 0.5 does not return exactly.
  ExpectColour(ReadBody(body).colour, Rgb(255, 128, 0));
}

// The writer takes cues up to index 31, loops up to 8 and flips up to 5, and leaves out the rest.
// A flip also needs a label or an action. So flip 0 is dropped for being empty and flip 6 for its
// index, while 1 and 5 each meet the condition in one way.
TEST(Markers2Body, WriterKeepsToItsSlots) {
  MarkerTag tag;
  tag.cues[31] = Cue{MakeMarker(1, -1, Rgb(1, 2, 3)), false};
  tag.cues[32] = Cue{MakeMarker(2, -1, Rgb(1, 2, 3)), false};
  tag.loops[8] = MakeMarker(3, 4, Rgb(0, 0, 0));
  tag.loops[9] = MakeMarker(5, 6, Rgb(0, 0, 0));
  Flip labelled;
  labelled.label = "x";
  Flip withAction;
  withAction.actions = {FlipAction{3, {0.0, 0.0, 1.0}}};
  tag.flips[0] = Flip();  // no label, no actions
  tag.flips[1] = labelled;
  tag.flips[5] = withAction;
  tag.flips[6] = labelled;

  const MarkerTag read = ReadBody(WriteBody(tag));
  EXPECT_EQ(read.cues.size(), 1u);
  EXPECT_EQ(read.cues.count(31), 1u);
  EXPECT_EQ(read.loops.size(), 1u);
  EXPECT_EQ(read.loops.count(8), 1u);
  EXPECT_EQ(read.flips.size(), 2u);
  EXPECT_EQ(read.flips.count(1), 1u);
  EXPECT_EQ(read.flips.count(5), 1u);

  // The reader itself takes any index.
  const Bytes body = Cat({{0x01, 0x01},
                          TextBytes("CUE"),
                          {0x00},
                          U32(13),
                          {0x00, 0x20},
                          U32(7),
                          {0x00, 0, 0, 0},
                          {0, 0},
                          {0x00},
                          TextBytes("LOOP"),
                          {0x00},
                          U32(21),
                          {0x00, 0x09},
                          U32(1),
                          U32(2),
                          U32(3),
                          {0x00, 0, 0, 0},
                          {0, 0},
                          {0x00}});
  // Index 20 in hex is 32, one past the writer's last cue slot. A tag read from such a body
  // therefore loses these entries when it is written again.
  const MarkerTag wide = ReadBody(body);
  ASSERT_EQ(wide.cues.count(32), 1u);
  EXPECT_EQ(wide.cues.at(32).marker.start, 7);
  ASSERT_EQ(wide.loops.count(9), 1u);
  EXPECT_EQ(wide.loops.at(9).extra, 3);
}

// Parsing stops at the first name the reader does not know, and the bytes from that name to the
// end are kept as one block. The lock entry inside the block is not applied to the tag, so a
// rewrite holds two lock entries: the writer's own from the tag and the kept one.
TEST(Markers2Body, UnknownEntryAndEverythingAfterItSurviveByteForByte) {
  const Bytes cue = Cat(
      {TextBytes("CUE"), {0x00}, U32(13), {0x00, 0x00}, U32(100), {0x00, 1, 2, 3}, {0, 0}, {0x00}});
  const Bytes unknown = Cat({TextBytes("WHATNOT"), {0x00}, U32(3), {0xAA, 0xBB, 0xCC}});
  const Bytes loop = Cat({TextBytes("LOOP"),
                          {0x00},
                          U32(21),
                          {0x00, 0x00},
                          U32(1),
                          U32(2),
                          U32(-1),
                          {0x00, 0, 0, 0},
                          {0, 0},
                          {0x00}});
  const Bytes body = Cat({{0x01, 0x01}, kColourEntryWhite, cue, unknown, loop, kBpmLockOff});

  const MarkerTag tag = ReadBody(body);
  ASSERT_EQ(tag.cues.size(), 1u);
  EXPECT_EQ(tag.cues.at(0).marker.start, 100);
  EXPECT_TRUE(tag.loops.empty());  // after the unknown entry: kept, not parsed
  // The block starts at the unknown entry's name, not at its payload; without the name and length
  // it could not be written back as a valid entry.
  EXPECT_EQ(Shared(tag.trailingBytes), Cat({unknown, loop, kBpmLockOff}));

  // Written back after the flips (none here), unchanged.
  EXPECT_EQ(WriteBody(tag),
            Cat({{0x01, 0x01}, kColourEntryWhite, cue, kBpmLockOff, unknown, loop, kBpmLockOff}));
}

// The payload length sets where an entry ends, so bytes left over after the known fields belong to
// that entry and not to the next. Here the cue's length is 13 fixed bytes, 2 for "ab" and 4 extra.
// The writer has to count the extra bytes in the length again, or the entries behind would be
// misread.
TEST(Markers2Body, BytesAfterTheLabelOfAnEntryStayWithIt) {
  const Bytes extra = {0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes cue = Cat({TextBytes("CUE"),
                         {0x00},
                         U32(13 + 2 + 4),
                         {0x00, 0x01},
                         U32(10),
                         {0x00, 9, 8, 7},
                         {1, 1},
                         TextBytes("ab"),
                         {0x00},
                         extra});
  const Bytes loop = Cat({TextBytes("LOOP"),
                          {0x00},
                          U32(21 + 4),
                          {0x00, 0x02},
                          U32(1),
                          U32(2),
                          U32(3),
                          {0x00, 0, 0, 0},
                          {0, 0},
                          {0x00},
                          extra});
  const Bytes flip = Cat(
      {TextBytes("FLIP"), {0x00}, U32(9 + 4), {0x00, 0x03}, {0x00}, {0x00}, {0x01}, U32(0), extra});
  // Leaves out the flip so that the same bytes serve as the expected output at the end.
  const Bytes body = Cat({{0x01, 0x01}, kColourEntryWhite, cue, loop, kBpmLockOff});

  const MarkerTag tag = ReadBody(Cat({body, flip}));
  EXPECT_EQ(Shared(tag.cues.at(1).marker.unknownBytes), extra);
  EXPECT_EQ(tag.cues.at(1).marker.label, "ab");
  EXPECT_EQ(Shared(tag.loops.at(2).unknownBytes), extra);
  ASSERT_EQ(tag.flips.count(3), 1u);
  EXPECT_EQ(Shared(tag.flips.at(3).unknownBytes), extra);
  EXPECT_TRUE(tag.flips.at(3).loop);
  // A cue stores neither an end nor an extra value; both read as -1.
  EXPECT_EQ(tag.cues.at(1).marker.end, -1);
  EXPECT_EQ(tag.cues.at(1).marker.extra, -1);

  // The flip has no label and no actions, so it is not written; everything else comes back whole.
  EXPECT_EQ(WriteBody(tag), body);
}

// If the reader followed the claimed 24 bytes, it would swallow eight bytes of the next action:
// its type, its size and part of its first double. Taking 16 bytes by type keeps the second action
// aligned, and it then reads as 3, 4 and 5.
TEST(Markers2Body, FlipActionsReadByTypeNotByStoredSize) {
  // A type-2 action whose size field claims 24 bytes still holds two values.
  const Bytes flip = Cat({TextBytes("FLIP"),
                          {0x00},
                          U32(9 + 1 + 21 + 29),
                          {0x00, 0x00},
                          {0x01},
                          TextBytes("a"),
                          {0x00},
                          {0x00},
                          U32(2),
                          {0x02},
                          U32(24),
                          {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
                          {0x40, 0x00, 0, 0, 0, 0, 0, 0},
                          {0x01},
                          U32(24),
                          {0x40, 0x08, 0, 0, 0, 0, 0, 0},
                          {0x40, 0x10, 0, 0, 0, 0, 0, 0},
                          {0x40, 0x14, 0, 0, 0, 0, 0, 0}});
  const MarkerTag tag = ReadBody(Cat({{0x01, 0x01}, flip}));
  ASSERT_EQ(tag.flips.count(0), 1u);
  const Flip& read = tag.flips.at(0);
  ASSERT_EQ(read.actions.size(), 2u);
  EXPECT_EQ(read.actions[0].type, 2);
  // The third value is not in the data; it comes out as 1.0.
  EXPECT_EQ(read.actions[0], (FlipAction{2, {1.0, 2.0, 1.0}}));
  EXPECT_EQ(read.actions[1].type, 1);
  EXPECT_EQ(read.actions[1], (FlipAction{1, {3.0, 4.0, 5.0}}));
  // The payload is used up exactly, and then the pointer stays null instead of pointing to an
  // empty buffer.
  EXPECT_FALSE(read.unknownBytes);
}

// Both the entry length and the action count are larger than the data. The length is cut to what
// remains, and the action loop ends with the data instead of running to the count. An action that
// has started is kept, with 0 for the value that is cut off.
TEST(Markers2Body, CountsFromTheFileStopAtTheDataEnd) {
  // Four billion actions claimed in a few bytes: read what is there, promptly.
  const Bytes flip = Cat({TextBytes("FLIP"),
                          {0x00},
                          U32(0xFFFFFFFF),
                          {0x00, 0x00},
                          {0x01},
                          TextBytes("a"),
                          {0x00},
                          {0x00},
                          U32(0xFFFFFFFF),
                          {0x02},
                          U32(16),
                          {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}});
  const MarkerTag tag = ReadBody(Cat({{0x01, 0x01}, flip}));
  ASSERT_EQ(tag.flips.count(0), 1u);
  // Stops the test here if the count is wrong, since the lines below index the first action.
  ASSERT_EQ(tag.flips.at(0).actions.size(), 1u);
  EXPECT_EQ(tag.flips.at(0).actions[0].values[0], 1.0);
  EXPECT_EQ(tag.flips.at(0).actions[0].values[1], 0.0);  // did not fit
}

// Reading does not fail as a whole: entries before the damage stay, and fields that are not there
// keep a fallback. A cue entry cut down to its index still counts as a cue. A zero byte where a
// name belongs ends the reading, so the cue behind it is not found. An empty lock payload means
// off and does not disturb the next entry, and any non-zero lock byte such as 07 means on.
TEST(Markers2Body, MalformedBodiesGiveWhatCouldBeRead) {
  struct Case {
    const char* name;
    Bytes body;
    std::size_t cues;
    bool bpmLock;
  };
  const Bytes cue = Cat(
      {TextBytes("CUE"), {0x00}, U32(13), {0x00, 0x00}, U32(5), {0x00, 0, 0, 0}, {0, 0}, {0x00}});
  const std::vector<Case> cases = {
      {"empty", {}, 0, false},
      {"header only", {0x01}, 0, false},
      {"empty name stops", Cat({{0x01, 0x01}, {0x00}, cue}), 0, false},
      {"entry length past the end is clipped",
       Cat({{0x01, 0x01}, TextBytes("CUE"), {0x00}, U32(500), {0x00, 0x04}}), 1, false},
      {"name without its zero", Cat({{0x01, 0x01}, cue, TextBytes("BPML")}), 1, false},
      {"lock after a cue", Cat({{0x01, 0x01}, cue, TextBytes("BPMLOCK"), {0x00}, U32(1), {0x07}}),
       1, true},
      {"lock with empty payload", Cat({{0x01, 0x01}, TextBytes("BPMLOCK"), {0x00}, U32(0), cue}), 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkerTag tag = ReadBody(c.body);
    EXPECT_EQ(tag.cues.size(), c.cues);
    EXPECT_EQ(tag.bpmLock, c.bpmLock);
  }
}

// The 29 body bytes become 40 characters. With the two header bytes and one zero in the place of
// the final line feed that makes 43, and 427 further zeros bring the blob to 470, which is 512 -
// 42.
TEST(Markers2Blob, PaddedBase64OfTheBody) {
  const Bytes blob = SerializeMarkers2(MarkerTag());
  const Bytes expected =
      Cat({{0x01, 0x01}, TextBytes("AQFDT0xPUgAAAAAEAP///0JQTUxPQ0sAAAAAAQA="), {0x00}});
  ASSERT_EQ(blob.size(), 470u);  // 43 + 427 padding
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + expected.size()), expected);
  EXPECT_EQ(Bytes(blob.begin() + expected.size(), blob.end()), Bytes(427, 0x00));
}

TEST(Markers2Blob, PaddingMakesTheLengthPlus42AMultipleOf512) {
  // A body of 100 bytes: 136 base64 characters and two line feeds, B = 138, P = 330.
  MarkerTag hundred;
  // The label makes the cue entry 3 + 1 + 4 + 13 + 50 = 71 bytes, on top of the 29 of an otherwise
  // default body.
  hundred.cues[0] = Cue{MakeMarker(0, -1, Rgb(0, 0, 0), std::string(50, 'x')), false};
  ASSERT_EQ(WriteBody(hundred).size(), 100u);
  const Bytes blob = SerializeMarkers2(hundred);
  EXPECT_EQ(blob.size(), 470u);
  // The line feed after the first 72 characters stays. The remaining 64 characters end at text
  // position 136, and position 137, where the encoder puts its final line feed, is overwritten
  // with zero. The sum is 2 + 138 + 330 + 42 = 512.
  EXPECT_EQ(blob[2 + 72], '\n');
  EXPECT_EQ(blob[2 + 137], 0x00);
  EXPECT_NE(blob[2 + 136], 0x00);

  // Every label length from 0 to 600 gives at least one and at most 512 bytes of padding.
  for (std::size_t length = 0; length <= 600; ++length) {
    MarkerTag tag;
    tag.cues[0] = Cue{MakeMarker(0, -1, Rgb(0, 0, 0), std::string(length, 'y')), false};
    // Declared inside the loop because the encoder appends; text kept from an earlier length would
    // spoil the padding sum.
    std::string text;
    Base64Encode(WriteBody(tag), text);
    const Bytes written = SerializeMarkers2(tag);
    ASSERT_EQ((written.size() + 42) % 512, 0u) << length;
    // The encoded length includes the final line feed, although that byte is zero in the blob.
    // When the length already lands on a multiple of 512, a full 512 bytes are added, so the
    // padding is never empty.
    const std::size_t padding = written.size() - 2 - text.size();
    ASSERT_GE(padding, 1u) << length;
    ASSERT_LE(padding, 512u) << length;
  }
}

// The two header bytes are optional for the reader, and the zeros behind the text do not change
// the result. An empty range gives a default tag, even when both pointers are null.
TEST(Markers2Blob, ReadsWithOrWithoutItsHeader) {
  const Example example = FullExample();
  const Bytes blob = SerializeMarkers2(example.tag);
  ExpectTag(DeserializeMarkers2(blob.data(), blob.data() + blob.size()), example.tag);
  // Without the 01 01, straight from the base64 text.
  ExpectTag(DeserializeMarkers2(blob.data() + 2, blob.data() + blob.size()), example.tag);
  // A single byte, or nothing: a default tag.
  ExpectTag(DeserializeMarkers2(blob.data(), blob.data() + 1), MarkerTag());
  ExpectTag(DeserializeMarkers2(nullptr, nullptr), MarkerTag());
}

TEST(Markers2Blob, RandomTagsSurviveARoundTrip) {
  // The seed is fixed, but the tags can still differ between toolchains: the standard leaves open
  // both the algorithm of uniform_int_distribution and the order in which function arguments are
  // evaluated. A failing round number is only meaningful for the same build setup.
  std::mt19937 random(20261227);
  auto number = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto byteString = [&](int maxLength) {
    Bytes bytes(number(0, maxLength));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(number(0, 255));
    return bytes;
  };
  // A zero byte would end the label early when it is read, and the rest of it would turn up as
  // unknown bytes.
  auto label = [&] {
    std::string text(number(0, 20), ' ');
    for (char& c : text) c = static_cast<char>(number(1, 255));  // anything but 00
    return text;
  };
  auto colour = [&] {
    return Rgb(static_cast<std::uint8_t>(number(0, 255)), static_cast<std::uint8_t>(number(0, 255)),
               static_cast<std::uint8_t>(number(0, 255)));
  };
  // Cues keep an end of -1 and do not touch the extra value, because their entry has no room for
  // either and a random value would be lost in the round trip.
  auto marker = [&](bool isLoop) {
    Marker m =
        MakeMarker(number(-5, 1 << 30), isLoop ? number(-1, 1 << 30) : -1, colour(), label());
    m.enabled = number(0, 1);
    m.locked = number(0, 1);
    if (isLoop) m.extra = number(-3, 3);
    const Bytes unknown = byteString(3);
    // The pointer is set only for a non-empty buffer, since the reader leaves it null when nothing
    // is left over.
    if (!unknown.empty()) m.unknownBytes = std::make_shared<const Bytes>(unknown);
    return m;
  };
  for (int round = 0; round < 300; ++round) {
    MarkerTag tag;
    tag.colour = colour();
    tag.bpmLock = number(0, 1);
    // Indices stay within the writer's slots, so no entry is dropped. The same index may come up
    // twice; the later cue then replaces the earlier one.
    for (int i = number(0, 6); i > 0; --i) tag.cues[number(0, 31)] = Cue{marker(false), false};
    for (int i = number(0, 4); i > 0; --i) tag.loops[number(0, 8)] = marker(true);
    for (int i = number(0, 3); i > 0; --i) {
      Flip flip;
      // The added letter keeps the label from being empty; a flip without a label and actions
      // would not be written and the comparison would fail.
      flip.label = label() + "f";
      flip.loop = number(0, 1);
      flip.enabled = number(0, 1);
      for (int a = number(0, 3); a > 0; --a) {
        // Doubles are stored bit for bit, so inexact products such as 3 * 0.1 survive as well. The
        // third value stays 1.0, as the reader gives it for type 2.
        FlipAction action{number(0, 4), {number(-99, 99) / 8.0, number(0, 999) * 0.1, 1.0}};
        // Type 1 stores its third value, so it can vary here, from 0.25 to 1.75.
        if (action.type == 1) action.values[2] = number(1, 7) / 4.0;
        flip.actions.push_back(action);
      }
      const Bytes unknown = byteString(3);
      if (!unknown.empty()) flip.unknownBytes = std::make_shared<const Bytes>(unknown);
      tag.flips[number(0, 5)] = flip;
    }
    // Trailing bytes start with a name the reader does not know.
    if (number(0, 1))
      tag.trailingBytes = std::make_shared<const Bytes>(Cat({TextBytes("ZZ"), byteString(9)}));

    SCOPED_TRACE(round);
    const Bytes blob = SerializeMarkers2(tag);
    const MarkerTag read = DeserializeMarkers2(blob.data(), blob.data() + blob.size());
    ExpectTag(read, tag);
    // Writing the tag that was read must give the same blob, so repeated saves do not change or
    // lengthen it.
    ASSERT_EQ(SerializeMarkers2(read), blob);
  }
}

// A non-empty map in the tag replaces the whole map in the values: cue 9 and the removal entry for
// cue 1 both vanish, leaving only cue 2. An empty map changes nothing. Lock and colour are set in
// any case, so the tag's default white arrives as an explicit colour.
TEST(Markers2Values, ApplyMarkerTagSetsLockAndColourAndReplacesNonEmptyMaps) {
  MetadataValues values;
  values.loops[4] = MakeMarker(1, 2, Rgb(0, 0, 0));
  values.cues[9] = Cue{MakeMarker(9, -1, Rgb(0, 0, 0)), false};
  values.cues[1] = Optional<Cue>();  // a removal entry
  MarkerTag tag;
  tag.bpmLock = true;
  tag.cues[2] = Cue{MakeMarker(20, -1, Rgb(1, 2, 3), "two"), false};

  ApplyMarkerTag(values, tag);
  ASSERT_TRUE(values.bpmLock.IsSet());
  EXPECT_TRUE(values.bpmLock.Value());
  ASSERT_TRUE(values.colour.IsSet());
  ExpectColour(values.colour.Value(), Rgb(255, 255, 255));
  ASSERT_EQ(values.cues.size(), 1u);
  ASSERT_TRUE(values.cues.at(2).IsSet());
  EXPECT_EQ(values.cues.at(2).Value().marker.label, "two");
  // The tag has no loops and no flips: the values keep theirs.
  ASSERT_EQ(values.loops.size(), 1u);
  EXPECT_TRUE(values.loops.at(4).IsSet());
  EXPECT_TRUE(values.flips.empty());
}

// In this direction the maps are merged index by index. A set entry replaces or adds the marker at
// its index, an entry without a value removes it, and an index that is not mentioned stays as it
// was.
TEST(Markers2Values, ApplyMetadataValuesSetsReplacesAndRemovesByIndex) {
  MarkerTag tag = FullExample().tag;
  tag.cues[0] = Cue{MakeMarker(1, -1, Rgb(0, 0, 0), "stays"), true};
  MetadataValues values;
  // A lock explicitly set to false counts as a value and switches off the lock of the example tag.
  values.bpmLock = false;
  values.cues[3] = Cue{MakeMarker(7, -1, Rgb(4, 5, 6), "new"), false};
  values.cues[6] = Cue{MakeMarker(8, -1, Rgb(4, 5, 6)), true};
  values.loops[1] = Optional<Marker>();
  values.flips[0] = Optional<Flip>();

  tag.ApplyMetadataValues(values);
  EXPECT_FALSE(tag.bpmLock);
  ExpectColour(tag.colour, Rgb(0x10, 0x20, 0x30));  // colour not set in the values
  // Cue 0 was left alone, cue 3 replaced and cue 6 added.
  ASSERT_EQ(tag.cues.size(), 3u);
  EXPECT_EQ(tag.cues.at(0).marker.label, "stays");
  EXPECT_TRUE(tag.cues.at(0).typeTwo);
  ExpectMarker(tag.cues.at(3).marker, MakeMarker(7, -1, Rgb(4, 5, 6), "new"));
  // The flag comes along with the cue taken from the values.
  EXPECT_TRUE(tag.cues.at(6).typeTwo);
  EXPECT_TRUE(tag.loops.empty());
  EXPECT_TRUE(tag.flips.empty());
}

// Only lock, colour, cues, loops and flips count as marker data; a tempo or an album does not.
// What matters is whether a field is set and not its value, so a lock of false is enough.
TEST(Markers2Values, HasMarkerData) {
  EXPECT_FALSE(HasMarkerData(MetadataValues()));
  MetadataValues other;
  other.bpm = 120.0;
  other.album = std::string("x");
  EXPECT_FALSE(HasMarkerData(other));

  // Each element sets exactly one of the five fields, so a field left out of the check shows up by
  // itself.
  std::vector<MetadataValues> withData(5);
  withData[0].bpmLock = false;
  withData[1].colour = Rgb(0, 0, 0);
  withData[2].cues[0] = Optional<Cue>();  // removals count too
  withData[3].loops[2] = Marker();
  withData[4].flips[1] = Optional<Flip>();
  for (const MetadataValues& values : withData) EXPECT_TRUE(HasMarkerData(values));
}

}  // namespace
}  // namespace corvane::metadata
