/*
 * Codes the version-1 markers blob: two version bytes, an entry count, the cue entries, the loop
 * entries and the track colour. The layout is written once against MarkerTagV1Encoder, and the
 * coder picked by the synchSafe flag decides how values, counts and colours look as bytes. No slot
 * number is stored: an entry's position among those of its kind is its slot, so empty slots are
 * written too. MergeMarkersV1 lays a decoded blob over a markers-2 tag.
 */
#include "corvane/metadata/blobs/markers_v1.h"

#include <cmath>

#include "corvane/metadata/blobs/bytes.h"
#include "corvane/metadata/blobs/colour_bytes.h"

namespace corvane::metadata {
namespace {

constexpr std::uint8_t kVersionMajor = 2;
constexpr std::uint8_t kVersionMinor = 5;
constexpr std::uint16_t kCueSlots = 5;
constexpr std::uint16_t kLoopSlots = 9;

// A cursor at or past the end counts as 0, where a plain unsigned difference would wrap to a huge
// size.
std::size_t Remaining(const std::uint8_t* cursor, const std::uint8_t* end) {
  return cursor < end ? static_cast<std::size_t>(end - cursor) : 0;
}

// Five bytes of seven bits hold 35 bits, enough for all 32 including the sign; four would hold
// only 28.
constexpr std::size_t kSynchSafeValueSize = 5;

// Rounds and keeps the low byte, so that no component spills into its neighbour when the three are
// joined.
std::uint32_t ColourByte(double component) {
  return static_cast<std::uint32_t>(std::lround(component * 255.0)) & 0xFF;
}

// The start of -1 matters most: it is how DeserializeMarkersV1 recognises an unused loop slot.
Marker EmptyEntry() {
  Marker marker;
  marker.start = -1;
  marker.end = -1;
  marker.extra = -1;
  marker.enabled = false;
  marker.locked = false;
  marker.colour = Color(0, 0, 0);
  return marker;
}

// Slots 0 to count - 1 of the target follow the source: removed where it has none, copied where
// only it has one, updated by take where both have one. Higher slots stay.
template <typename Entry, typename Take>
void MergeSlots(std::map<std::uint16_t, Entry>& target,
                const std::map<std::uint16_t, Entry>& source, std::uint16_t count, Take take) {
  // With a count of 5, a target holding slots 1 and 7 and a source holding only slot 0, the result
  // holds slots 0 and 7.
  for (std::uint16_t slot = 0; slot < count; ++slot) {
    const auto from = source.find(slot);
    if (from == source.end()) {
      target.erase(slot);
      continue;
    }
    const auto to = target.find(slot);
    if (to == target.end()) {
      // A new entry is copied whole, including fields that take would leave alone.
      target[slot] = from->second;
    } else {
      take(to->second, from->second);
    }
  }
}

}  // namespace

void MarkerTagV1Encoder::WriteBool(bool value, Bytes& out) const { out.push_back(value ? 1 : 0); }

void MarkerTagV1Encoder::WriteByte(std::uint8_t value, Bytes& out) const { out.push_back(value); }

void MarkerTagV1Encoder::WriteValue(std::int32_t value, Bytes& out) const {
  // Negative values pass as two's complement, so -1 is written as FF FF FF FF and ReadValue casts
  // it back.
  WriteCount(static_cast<std::uint32_t>(value), out);
}

void MarkerTagV1Encoder::WriteCount(std::uint32_t value, Bytes& out) const {
  WriteBigEndian(value, out);
}

void MarkerTagV1Encoder::WriteColour(const Color& colour, Bytes& out) const {
  // The qualification is needed: the member hides the free function of the same name, and an
  // unqualified call would recurse.
  metadata::WriteColour(colour, out);
}

bool MarkerTagV1Encoder::ReadBool(const std::uint8_t*& cursor, const std::uint8_t* end) const {
  return ReadByte(cursor, end) != 0;
}

std::uint8_t MarkerTagV1Encoder::ReadByte(const std::uint8_t*& cursor,
                                          const std::uint8_t* end) const {
  // At the end of the data this gives 0 and the cursor stays, so missing flags read as false.
  return Remaining(cursor, end) > 0 ? *cursor++ : 0;
}

std::int32_t MarkerTagV1Encoder::ReadValue(const std::uint8_t*& cursor,
                                           const std::uint8_t* end) const {
  return static_cast<std::int32_t>(ReadCount(cursor, end));
}

std::uint32_t MarkerTagV1Encoder::ReadCount(const std::uint8_t*& cursor,
                                            const std::uint8_t* end) const {
  return ReadBigEndian32(cursor, end);
}

Color MarkerTagV1Encoder::ReadColour(const std::uint8_t*& cursor, const std::uint8_t* end) const {
  return metadata::ReadColour(cursor, end);
}

void SynchSafeMarkerTagEncoder::WriteValue(std::int32_t value, Bytes& out) const {
  for (int shift = 28; shift >= 0; shift -= 7) {
    // The first byte holds bits 28 to 31 and copies of the sign. 300 becomes 00 00 00 02 2C, and
    // -1 becomes five bytes of 7F.
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));  // arithmetic shift
  }
}

void SynchSafeMarkerTagEncoder::WriteCount(std::uint32_t value, Bytes& out) const {
  WriteSynchSafe(value, out);
}

void SynchSafeMarkerTagEncoder::WriteColour(const Color& colour, Bytes& out) const {
  // The 24 colour bits fit the 28 that a count can hold. Pure red, 0xFF0000, becomes 07 7C 00 00.
  WriteCount(ColourByte(colour.red) << 16 | ColourByte(colour.green) << 8 | ColourByte(colour.blue),
             out);
}

std::int32_t SynchSafeMarkerTagEncoder::ReadValue(const std::uint8_t*& cursor,
                                                  const std::uint8_t* end) const {
  if (Remaining(cursor, end) < kSynchSafeValueSize) return 0;
  // 35 bits joined into 32: only the low four bits of the first byte survive.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kSynchSafeValueSize; ++i) value = (value << 7) | (*cursor++ & 0x7F);
  return static_cast<std::int32_t>(value);
}

std::uint32_t SynchSafeMarkerTagEncoder::ReadCount(const std::uint8_t*& cursor,
                                                   const std::uint8_t* end) const {
  return ReadSynchSafe(cursor, end);
}

Color SynchSafeMarkerTagEncoder::ReadColour(const std::uint8_t*& cursor,
                                            const std::uint8_t* end) const {
  // A short colour gives black and leaves the cursor in place, unlike the plain form, which uses
  // the bytes that remain.
  if (Remaining(cursor, end) < 4) return Color(0, 0, 0);
  const std::uint32_t rgb = ReadCount(cursor, end);
  return Color(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
               static_cast<std::uint8_t>(rgb));
}

// An entry takes 19 bytes in the plain form and 22 in the synch-safe one, whose three values take
// five bytes each. ReadEntry depends on this field order.
void WriteEntry(const MarkerTagV1Encoder& coder, const Marker& marker, std::uint8_t type,
                Bytes& out) {
  coder.WriteValue(marker.start, out);
  coder.WriteValue(marker.end, out);
  coder.WriteBool(marker.enabled, out);
  coder.WriteValue(marker.extra, out);
  coder.WriteColour(marker.colour, out);
  coder.WriteByte(type, out);
  coder.WriteBool(marker.locked, out);
}

// The version decides which fields are present: end and enabled need major 2, extra also a minor
// above 2, locked a minor of at least 5. A plain 2.3 entry therefore has 18 bytes. Absent fields
// keep the defaults of MarkerEntry.
MarkerEntry ReadEntry(const MarkerTagV1Encoder& coder, const std::uint8_t*& cursor,
                      const std::uint8_t* end, std::uint8_t major, std::uint8_t minor) {
  MarkerEntry entry;
  entry.marker.start = coder.ReadValue(cursor, end);
  if (major >= 2) {
    entry.marker.end = coder.ReadValue(cursor, end);
    entry.marker.enabled = coder.ReadBool(cursor, end);
    if (minor > 2) entry.marker.extra = coder.ReadValue(cursor, end);
  }
  entry.marker.colour = coder.ReadColour(cursor, end);
  entry.type = coder.ReadByte(cursor, end);
  if (major >= 2 && minor >= 5) entry.marker.locked = coder.ReadBool(cursor, end);
  return entry;
}

void MarkerTag::WriteV1(Bytes& out, bool synchSafe) const {
  const MarkerTagV1Encoder plain;
  const SynchSafeMarkerTagEncoder synchSafeCoder;
  // Both operands are existing objects, so the reference binds to the chosen coder itself and no
  // copy is cut down to the base type.
  const MarkerTagV1Encoder& coder = synchSafe ? synchSafeCoder : plain;

  coder.WriteByte(kVersionMajor, out);
  coder.WriteByte(kVersionMinor, out);
  // The count is 14 however many slots are in use, which makes the blob 276 bytes in the plain
  // form and 318 in the synch-safe one.
  coder.WriteCount(kCueSlots + kLoopSlots, out);
  for (std::uint16_t slot = 0; slot < kCueSlots; ++slot) {
    const auto cue = cues.find(slot);
    if (cue == cues.end()) {
      WriteEntry(coder, EmptyEntry(), static_cast<std::uint8_t>(MarkerEntryType::EmptyCue), out);
    } else {
      const auto type = cue->second.typeTwo ? MarkerEntryType::CueTypeTwo : MarkerEntryType::Cue;
      WriteEntry(coder, cue->second.marker, static_cast<std::uint8_t>(type), out);
    }
  }
  for (std::uint16_t slot = 0; slot < kLoopSlots; ++slot) {
    const auto loop = loops.find(slot);
    // Unused loops carry the same type as used ones, so only their start of -1 sets them apart.
    WriteEntry(coder, loop == loops.end() ? EmptyEntry() : loop->second,
               static_cast<std::uint8_t>(MarkerEntryType::Loop), out);
  }
  coder.WriteColour(colour, out);
}

MarkerTag DeserializeMarkersV1(const std::uint8_t* begin, const std::uint8_t* end, bool synchSafe) {
  const MarkerTagV1Encoder plain;
  const SynchSafeMarkerTagEncoder synchSafeCoder;
  const MarkerTagV1Encoder& coder = synchSafe ? synchSafeCoder : plain;

  MarkerTag tag;
  const std::uint8_t* cursor = begin;
  const std::uint8_t major = coder.ReadByte(cursor, end);
  const std::uint8_t minor = coder.ReadByte(cursor, end);
  const std::uint32_t count = coder.ReadCount(cursor, end);
  // Cues and loops are counted separately. The counters are wider than the 16-bit keys, so slots
  // past 0xFFFF are dropped by the checks below instead of wrapping round to overwrite slot 0.
  std::uint32_t cueSlot = 0;
  std::uint32_t loopSlot = 0;
  // The count comes from the file: entries stop where the data does.
  for (std::uint32_t i = 0; i < count && cursor < end; ++i) {
    // Each pass consumes at least one byte while any remain, because the type byte is read in
    // every version. A huge count therefore cannot outlast the data.
    const MarkerEntry entry = ReadEntry(coder, cursor, end, major, minor);
    switch (static_cast<MarkerEntryType>(entry.type)) {
      case MarkerEntryType::EmptyCue:
        // Stores nothing but uses up a slot: a cue, an empty cue and a cue give slots 0 and 2.
        ++cueSlot;
        break;
      case MarkerEntryType::Cue:
      case MarkerEntryType::CueTypeTwo:
        if (cueSlot <= 0xFFFF) {
          tag.cues[static_cast<std::uint16_t>(cueSlot)] = Cue{
              entry.marker, entry.type == static_cast<std::uint8_t>(MarkerEntryType::CueTypeTwo)};
        }
        ++cueSlot;
        break;
      case MarkerEntryType::Loop:
        if (entry.marker.start != -1 && loopSlot <= 0xFFFF) {
          tag.loops[static_cast<std::uint16_t>(loopSlot)] = entry.marker;
        }
        // Counted even when the loop was unused, so later loops keep their slots.
        ++loopSlot;
        break;
      default:
        break;
    }
  }
  // When the data has run out this gives black, not the white a new MarkerTag starts with.
  tag.colour = coder.ReadColour(cursor, end);
  return tag;
}

// For the first five cues and nine loops the version-1 blob decides which exist. Labels and
// unknown bytes of entries present in both stay, since version 1 does not store them; flips, BPM
// lock, trailing bytes and higher slots are untouched.
void MergeMarkersV1(MarkerTag& markers2, const MarkerTag& v1) {
  auto takeFields = [](Marker& target, const Marker& source) {
    target.start = source.start;
    target.end = source.end;
    target.enabled = source.enabled;
    target.extra = source.extra;
    target.locked = source.locked;
    target.colour = source.colour;
  };
  MergeSlots(markers2.cues, v1.cues, kCueSlots, [&](Cue& target, const Cue& source) {
    takeFields(target.marker, source.marker);
    // Taken from version 1 because the markers-2 entries do not carry it.
    target.typeTwo = source.typeTwo;
  });
  MergeSlots(markers2.loops, v1.loops, kLoopSlots, takeFields);
  markers2.colour = v1.colour;
}

}  // namespace corvane::metadata
