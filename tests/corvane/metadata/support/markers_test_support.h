/*
 * Builds marker data and its byte form for tests, and compares the parsed structures piece by
 * piece so that a failure names the field that differs. ExpectTag is the widest check: it matches
 * cues, loops and flips by index and hands each one to ExpectMarker or ExpectFlip, which in turn
 * compare colours and preserved unknown bytes. ReadBody and WriteBody wrap the parser and the
 * writer, so a test can go from bytes to a tag and back.
 */
#pragma once
// Building byte strings by hand and comparing markers field by field, for the markers and sidecar
// tests, and listing a folder.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "corvane/metadata/blobs/marker_tag.h"
#include "hex.h"

namespace corvane::metadata::test {

using Bytes = std::vector<std::uint8_t>;

// Concatenates byte lists and texts: Cat({{0x01, 0x01}, TextBytes("CUE"), {0x00}}).
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Most significant byte first: U32(0x01020304) gives 01 02 03 04, each cast keeping the low eight
// bits.
inline Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
// A null pointer becomes an empty vector, so the comparisons treat absent bytes and present but
// empty bytes as equal.
inline Bytes Shared(const SharedBytes& bytes) { return bytes ? *bytes : Bytes(); }

inline Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color(r, g, b); }

// The double comparison tolerates tiny rounding differences (four units in the last place), which
// an exact comparison would report.
inline void ExpectColour(const Color& actual, const Color& expected) {
  EXPECT_DOUBLE_EQ(actual.red, expected.red);
  EXPECT_DOUBLE_EQ(actual.green, expected.green);
  EXPECT_DOUBLE_EQ(actual.blue, expected.blue);
  EXPECT_DOUBLE_EQ(actual.alpha, expected.alpha);
}

inline void ExpectMarker(const Marker& actual, const Marker& expected) {
  EXPECT_EQ(actual.start, expected.start);
  EXPECT_EQ(actual.end, expected.end);
  EXPECT_EQ(actual.enabled, expected.enabled);
  EXPECT_EQ(actual.extra, expected.extra);
  EXPECT_EQ(actual.locked, expected.locked);
  ExpectColour(actual.colour, expected.colour);
  EXPECT_EQ(actual.label, expected.label);
  EXPECT_EQ(Shared(actual.unknownBytes), Shared(expected.unknownBytes));
}

inline void ExpectFlip(const Flip& actual, const Flip& expected) {
  EXPECT_EQ(actual.label, expected.label);
  EXPECT_EQ(actual.loop, expected.loop);
  EXPECT_EQ(actual.enabled, expected.enabled);
  // The loop below indexes both lists, so their sizes must match first. A mismatch leaves only
  // this function; the caller carries on.
  ASSERT_EQ(actual.actions.size(), expected.actions.size());
  for (std::size_t i = 0; i < actual.actions.size(); ++i) {
    EXPECT_EQ(actual.actions[i].type, expected.actions[i].type);
    // All three values are compared whatever the action's type, so unused ones must match as well.
    for (int v = 0; v < 3; ++v)
      EXPECT_EQ(actual.actions[i].values[v], expected.actions[i].values[v]);
  }
  EXPECT_EQ(Shared(actual.unknownBytes), Shared(expected.unknownBytes));
}

inline void ExpectTag(const MarkerTag& actual, const MarkerTag& expected) {
  ExpectColour(actual.colour, expected.colour);
  EXPECT_EQ(actual.bpmLock, expected.bpmLock);
  // Equal sizes, together with finding each expected index, prove that the index sets are the
  // same. With expected cues 0 and 3 and actual cues 0 and 5, the sizes agree but the count for 3
  // is 0.
  ASSERT_EQ(actual.cues.size(), expected.cues.size());
  for (const auto& [index, cue] : expected.cues) {
    // Adds the index to failures reported inside ExpectMarker too, whose own messages don't tell
    // which cue was compared.
    SCOPED_TRACE("cue " + std::to_string(index));
    // Stops before at(), which would throw for a missing index.
    ASSERT_EQ(actual.cues.count(index), 1u);
    ExpectMarker(actual.cues.at(index).marker, cue.marker);
    EXPECT_EQ(actual.cues.at(index).typeTwo, cue.typeTwo);
  }
  ASSERT_EQ(actual.loops.size(), expected.loops.size());
  for (const auto& [index, loop] : expected.loops) {
    SCOPED_TRACE("loop " + std::to_string(index));
    ASSERT_EQ(actual.loops.count(index), 1u);
    ExpectMarker(actual.loops.at(index), loop);
  }
  ASSERT_EQ(actual.flips.size(), expected.flips.size());
  for (const auto& [index, flip] : expected.flips) {
    SCOPED_TRACE("flip " + std::to_string(index));
    ASSERT_EQ(actual.flips.count(index), 1u);
    ExpectFlip(actual.flips.at(index), flip);
  }
  EXPECT_EQ(Shared(actual.trailingBytes), Shared(expected.trailingBytes));
}

// Fields not set here keep the defaults of Marker.
inline Marker MakeMarker(std::int32_t start, std::int32_t end, Color colour,
                         std::string label = "") {
  Marker marker;
  marker.start = start;
  marker.end = end;
  marker.colour = colour;
  marker.label = std::move(label);
  return marker;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The parser takes a begin and a one-past-the-end pointer, so an empty body is passed as an empty
// range.
inline MarkerTag ReadBody(const Bytes& body) {
  return ReadMarkers2Body(body.data(), body.data() + body.size());
}
inline Bytes WriteBody(const MarkerTag& tag) {
  Bytes body;
  WriteMarkers2Body(tag, body);
  return body;
}

}  // namespace corvane::metadata::test
