/*
 * Checks how a set of track metadata values starts out, merges and copies. Reading a value that is
 * not set gives its default, so the tests can look at both the set state and the value. Merging
 * goes from a source into a target: set fields overwrite, unset ones leave the target alone, and
 * analysis flags are combined. Cues, loops and flips are merged slot by slot, where a present but
 * unset entry stands for a removal and is carried over like a set one. The copy tests then look at
 * storage, telling apart data that is shared from data that is duplicated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "corvane/metadata/metadata_values.h"
#include "hex.h"

namespace corvane::metadata {
namespace {

// Fills in just the start and the label. Everything else in the cue keeps its default, which lets
// the merge cases notice a leftover from an older cue.
Cue CueAt(std::int32_t start, const std::string& label) {
  Cue cue;
  cue.marker.start = start;
  cue.marker.label = label;
  return cue;
}

TEST(MetadataValues, DefaultsAreUnset) {
  const MetadataValues values;
  EXPECT_FALSE(values.album.IsSet());
  EXPECT_FALSE(values.bpm.IsSet());
  EXPECT_EQ(values.bpm.Value(), 0.0);
  EXPECT_FALSE(values.beatgrid.IsSet());
  EXPECT_TRUE(values.beatgrid.Value().IsEmpty());
  EXPECT_FALSE(values.overview.IsSet());
  EXPECT_FALSE(values.overview.Value().IsFinalised());
  EXPECT_TRUE(values.cues.empty());
  EXPECT_EQ(values, MetadataValues());

  // Positions start at -1, so 0 stays usable as a real position, as the beatgrid and cue numbers
  // below also count from 0.
  const Marker marker;
  EXPECT_EQ(marker.start, -1);
  EXPECT_EQ(marker.end, -1);
  EXPECT_EQ(marker.extra, -1);
  EXPECT_EQ(marker.colour, Color(0, 0, 0));
  // The comparison above names no alpha, so its value is pinned here.
  EXPECT_EQ(marker.colour.alpha, 1.0);
}

TEST(MetadataValues, OptionalAssignmentSetsAndUnsetRestoresTheDefault) {
  Optional<std::string> text;
  text = "abc";
  EXPECT_TRUE(text.IsSet());
  EXPECT_EQ(text.Value(), "abc");
  // The copy has its own state: unsetting the original below leaves the copy set, which is why the
  // two differ at the end.
  Optional<std::string> copy = text;
  EXPECT_EQ(copy, text);
  text.Unset();
  EXPECT_FALSE(text.IsSet());
  EXPECT_EQ(text.Value(), "");
  EXPECT_NE(copy, text);
}

// Each function fills a fresh, default set of values, so a case spells out just the fields that
// matter to it. The name is printed when the case fails.
struct MergeCase {
  const char* name;
  std::function<void(MetadataValues&)> target;
  std::function<void(MetadataValues&)> source;
  std::function<void(MetadataValues&)> expected;
};

// The result is compared as a whole, so a case also fails when a field it does not mention
// changes. For the flags, a target of 0x20 and a source of 0x01 must give 0x21, not 0x01.
TEST(MetadataValues, Merge) {
  const auto nothing = [](MetadataValues&) {};
  const MergeCase cases[] = {
      {"set fields win",
       [](MetadataValues& v) {
         v.title = "old";
         v.artist = "kept";
       },
       [](MetadataValues& v) { v.title = "new"; },
       [](MetadataValues& v) {
         v.title = "new";
         v.artist = "kept";
       }},
      {"only bpm",
       [](MetadataValues& v) {
         v.bpm = 120.0;
         v.key = "Am";
         // The lock does not stop a merge: the source's 128 replaces 120 while the lock and the
         // key stay.
         v.bpmLock = true;
       },
       [](MetadataValues& v) { v.bpm = 128.0; },
       [](MetadataValues& v) {
         v.bpm = 128.0;
         v.key = "Am";
         v.bpmLock = true;
       }},
      {"unset fields leave the target", [](MetadataValues& v) { v.length = std::int64_t{5}; },
       nothing, [](MetadataValues& v) { v.length = std::int64_t{5}; }},
      {"a set empty text wins", [](MetadataValues& v) { v.comments = "text"; },
       [](MetadataValues& v) { v.comments = ""; }, [](MetadataValues& v) { v.comments = ""; }},
      {"flags OR'ed", [](MetadataValues& v) { v.analysisFlags = std::uint64_t{0x20}; },
       [](MetadataValues& v) { v.analysisFlags = std::uint64_t{0x01}; },
       [](MetadataValues& v) { v.analysisFlags = std::uint64_t{0x21}; }},
      {"flags taken", nothing, [](MetadataValues& v) { v.analysisFlags = std::uint64_t{0x01}; },
       [](MetadataValues& v) { v.analysisFlags = std::uint64_t{0x01}; }},
      {"cue replaced whole",
       [](MetadataValues& v) {
         Cue cue = CueAt(100, "old");
         // Set in the target alone. If cues were merged member by member, this flag and the label
         // "old" would survive, as the source's cue has the default flag and an empty label.
         cue.typeTwo = true;
         v.cues[3] = cue;
       },
       [](MetadataValues& v) { v.cues[3] = CueAt(200, ""); },
       [](MetadataValues& v) { v.cues[3] = CueAt(200, ""); }},
      {"removal entry replaces a set one, others stay",
       [](MetadataValues& v) {
         v.cues[3] = CueAt(100, "a");
         v.cues[5] = CueAt(500, "b");
       },
       [](MetadataValues& v) { v.cues[3] = Optional<Cue>(); },
       [](MetadataValues& v) {
         // The slot stays in the map as an unset entry and is not erased. Slot 5, which the source
         // does not mention, keeps its cue.
         v.cues[3] = Optional<Cue>();
         v.cues[5] = CueAt(500, "b");
       }},
      {"removal entry created where missing", nothing,
       [](MetadataValues& v) { v.loops[1] = Optional<Marker>(); },
       [](MetadataValues& v) { v.loops[1] = Optional<Marker>(); }},
      {"set entry over a removal entry", [](MetadataValues& v) { v.flips[0] = Optional<Flip>(); },
       [](MetadataValues& v) {
         Flip f;
         f.label = "f";
         v.flips[0] = f;
       },
       [](MetadataValues& v) {
         Flip f;
         f.label = "f";
         v.flips[0] = f;
       }},
      {"beatgrid copied whole",
       [](MetadataValues& v) {
         Beatgrid b;
         b.markers = {{0, 4}, {1, 4}};
         b.terminalPosition = 2;
         b.terminalBpm = 120;
         v.beatgrid = b;
       },
       [](MetadataValues& v) {
         Beatgrid b;
         // This grid has no markers, so the target's two must vanish. Keeping them would mix the
         // old markers with the new terminal position of 8.5.
         b.terminalPosition = 8.5f;
         b.terminalBpm = 100;
         v.beatgrid = b;
       },
       [](MetadataValues& v) {
         Beatgrid b;
         b.terminalPosition = 8.5f;
         b.terminalBpm = 100;
         v.beatgrid = b;
       }},
      {"colour", [](MetadataValues& v) { v.colour = Color(1, 2, 3); },
       [](MetadataValues& v) { v.colour = Color(4, 5, 6); },
       [](MetadataValues& v) { v.colour = Color(4, 5, 6); }},
  };
  for (const MergeCase& c : cases) {
    MetadataValues target, source, expected;
    c.target(target);
    c.source(source);
    c.expected(expected);
    target.Merge(source);
    EXPECT_EQ(target, expected) << c.name;
  }
}

// Source and target are the same object here, so a merge must not clear or alter something it
// still has to read. The flags show it in numbers: 0x21 combined with 0x21 is 0x21 again.
TEST(MetadataValues, MergingIntoItselfChangesNothing) {
  MetadataValues values;
  values.analysisFlags = std::uint64_t{0x21};
  values.title = "t";
  values.cues[3] = Optional<Cue>();
  values.cues[4] = CueAt(4, "four");
  const Bytes columns(3840, 3);
  values.overview = Overview(columns.data(), columns.size());
  const MetadataValues before = values;
  values.Merge(values);
  EXPECT_EQ(values, before);
}

TEST(MetadataValues, CopiesShareImageAndUnknownBytes) {
  MetadataValues values;
  AlbumArt art;
  art.mimeType = "image/png";
  art.data = std::make_shared<const Bytes>(test::Hex("89 50 4e 47"));
  values.albumArt = art;
  Marker loop;
  loop.label = "loop";
  loop.unknownBytes = std::make_shared<const Bytes>(test::Hex("de ad"));
  values.loops[2] = loop;
  const Bytes columns(3840, 1);
  values.overview = Overview(columns.data(), columns.size());

  MetadataValues copy = values;
  // Comparing shared pointers compares addresses, so this holds when both point to the same bytes,
  // not merely to equal ones.
  EXPECT_EQ(copy.albumArt.Value().data, values.albumArt.Value().data);
  EXPECT_EQ(copy.loops[2].Value().unknownBytes, values.loops[2].Value().unknownBytes);
  EXPECT_TRUE(copy.overview.Value().SharesStorageWith(values.overview.Value()));
  // The marker itself belongs to the copy even though its unknown bytes are shared, so a new label
  // does not reach the original.
  copy.loops[2].MutableValue().label = "changed";
  EXPECT_EQ(values.loops[2].Value().label, "loop");

  MetadataValues merged;
  merged.Merge(values);
  EXPECT_EQ(merged.albumArt.Value().data, values.albumArt.Value().data);
  EXPECT_TRUE(merged.overview.Value().SharesStorageWith(values.overview.Value()));
  EXPECT_EQ(merged, values);
}

// Unlike the overviews built from a full block of columns above, one still being appended to gets
// storage of its own in a merge. The contents are equal, but columns added to one later cannot
// show up in the other.
TEST(MetadataValues, MergedUnfinishedOverviewIsACopy) {
  MetadataValues source;
  Overview growing;
  growing.AppendColumn(OverviewColumn{1});
  source.overview = growing;
  MetadataValues target;
  target.Merge(source);
  ASSERT_TRUE(target.overview.IsSet());
  EXPECT_FALSE(target.overview.Value().SharesStorageWith(source.overview.Value()));
  EXPECT_EQ(target.overview.Value(), source.overview.Value());
}

}  // namespace
}  // namespace corvane::metadata
