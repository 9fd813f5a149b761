/*
 * Codes the markers-2 blob: a header, then named entries with their lengths, wrapped in base64 and
 * zero padding. Writing builds each payload in a buffer of its own, so its length is known before
 * the entry is appended; reading gives each known entry a sub-reader made from its stored length.
 * MarkerTag also links stored tags and a track's values: ApplyMetadataValues lays edits over a
 * tag, and ApplyMarkerTag carries a decoded tag into the values.
 */
#include "corvane/metadata/blobs/marker_tag.h"

#include <string>

#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/colour_bytes.h"
#include "corvane/metadata/blobs/payload_reader.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {
namespace {

// The writer stores only these slots; the reader keeps whatever index it finds.
constexpr std::uint16_t kCueSlots = 32;
constexpr std::uint16_t kLoopSlots = 9;
constexpr std::uint16_t kFlipSlots = 6;

constexpr std::uint8_t kHeader[] = {0x01, 0x01};
// Blob length plus this is a multiple of the block size.
constexpr std::size_t kPaddingOffset = 42;
constexpr std::size_t kPaddingBlock = 512;

void WriteUInt16(std::uint16_t value, Bytes& out) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A null pointer stands for no unknown bytes and writes nothing.
void WriteUnknownBytes(const SharedBytes& bytes, Bytes& out) {
  if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
}

// Name and 00, the payload's length, the payload.
void WriteEntry(std::string_view name, const Bytes& payload, Bytes& out) {
  WriteTerminatedString(name, out);
  WriteBigEndian(static_cast<std::uint32_t>(payload.size()), out);
  out.insert(out.end(), payload.begin(), payload.end());
}

// "CUE" and "LOOP" payloads: a loop adds its end and the extra value after the start.
Bytes MarkerPayload(std::uint16_t index, const Marker& marker, bool loop) {
  Bytes payload;
  WriteUInt16(index, payload);
  WriteBigEndian(marker.start, payload);
  if (loop) {
    WriteBigEndian(marker.end, payload);
    WriteBigEndian(marker.extra, payload);
  }
  WriteColour(marker.colour, payload);
  payload.push_back(marker.enabled ? 1 : 0);
  payload.push_back(marker.locked ? 1 : 0);
  WriteTerminatedString(marker.label, payload);
  // These must come last, because ReadMarker takes everything after the label as unknown bytes.
  WriteUnknownBytes(marker.unknownBytes, payload);
  return payload;
}

// Label and actions alone decide: a flip with neither is left out even when its enabled or loop
// flag is set.
bool IsWorthWriting(const Flip& flip) { return !flip.label.empty() || !flip.actions.empty(); }

// Reads the fields in the order MarkerPayload writes them. For a cue, end and extra keep the
// defaults of Marker.
std::pair<std::uint16_t, Marker> ReadMarker(PayloadReader& payload, bool loop) {
  Marker marker;
  const std::uint16_t index = payload.ReadUInt16();
  marker.start = payload.ReadInt32();
  if (loop) {
    marker.end = payload.ReadInt32();
    marker.extra = payload.ReadInt32();
  }
  marker.colour = payload.ReadColour();
  marker.enabled = payload.ReadBool();
  marker.locked = payload.ReadBool();
  marker.label = payload.ReadLabel();
  marker.unknownBytes = payload.TakeRest();
  return {index, marker};
}

FlipAction ReadFlipAction(PayloadReader& payload) {
  FlipAction action;
  action.type = payload.ReadByte();
  payload.Skip(4);  // the stored size; the type alone says how many values follow
  action.values[0] = payload.ReadDouble();
  action.values[1] = payload.ReadDouble();
  // Types other than 1 store two values. The third is then filled with 1.0, which WriteFlip leaves
  // out again.
  action.values[2] = action.type == 1 ? payload.ReadDouble() : 1.0;
  return action;
}

// Applies a map of edits (set entries replace, removal entries remove) to a map of values.
template <typename Edits, typename Target>
void ApplyEdits(const Edits& edits, Target& target) {
  // Indexes without an edit are not touched, and removing an index the target lacks does nothing.
  for (const auto& [index, entry] : edits) {
    if (entry.IsSet()) {
      target[index] = entry.Value();
    } else {
      target.erase(index);
    }
  }
}

// Replaces a map of set entries when the tag has any.
template <typename Source, typename Target>
void ReplaceWhenAny(const Source& source, Target& target) {
  if (source.empty()) return;
  // Without clearing first, old entries whose index is missing from the source would survive the
  // replacement.
  target.clear();
  for (const auto& [index, value] : source) target[index] = value;
}

}  // namespace

void WriteFlip(const Flip& flip, std::uint16_t index, bool withHeader, Bytes& out) {
  if (withHeader) {
    WriteUInt16(index, out);
    out.push_back(flip.enabled ? 1 : 0);
  }
  WriteTerminatedString(flip.label, out);
  out.push_back(flip.loop ? 1 : 0);
  WriteBigEndian(static_cast<std::uint32_t>(flip.actions.size()), out);
  for (const FlipAction& action : flip.actions) {
    // Type 1 carries three doubles, 3 x 8 = 24 bytes; other types carry two, 16 bytes. The size
    // written must agree with the values that follow.
    const bool full = action.type == 1;
    out.push_back(static_cast<std::uint8_t>(action.type));
    WriteBigEndian(static_cast<std::uint32_t>(full ? 24 : 16), out);
    WriteBigEndian(action.values[0], out);
    WriteBigEndian(action.values[1], out);
    if (full) WriteBigEndian(action.values[2], out);
  }
  WriteUnknownBytes(flip.unknownBytes, out);
}

IndexedFlip ReadFlip(const std::uint8_t*& cursor, const std::uint8_t* end, bool withHeader) {
  PayloadReader payload(cursor, end);
  IndexedFlip result;
  if (withHeader) {
    result.index = payload.ReadUInt16();
    result.flip.enabled = payload.ReadBool();
  }
  result.flip.label = payload.ReadLabel();
  result.flip.loop = payload.ReadBool();
  const std::uint32_t count = payload.ReadUInt32();
  // The count comes from the file: actions stop where the data does.
  for (std::uint32_t i = 0; i < count && !payload.AtEnd(); ++i) {
    result.flip.actions.push_back(ReadFlipAction(payload));
  }
  // Whatever follows the last counted action is kept, so WriteFlip can append it again.
  result.flip.unknownBytes = payload.TakeRest();
  cursor = end;
  return result;
}

void WriteMarkers2Body(const MarkerTag& tag, Bytes& out) {
  // The header occurs twice in a finished blob: here, inside the base64, and once more in plain
  // bytes that SerializeMarkers2 puts before the text.
  out.insert(out.end(), std::begin(kHeader), std::end(kHeader));
  Bytes colour;
  WriteColour(tag.colour, colour);
  WriteEntry(tag_names::kColourEntry, colour, out);
  for (const auto& [index, cue] : tag.cues) {
    // The map is ordered, so entries come out by rising index; those from 32 on are left out. The
    // payload has no field for typeTwo, so ReadMarkers2Body sets it to false.
    if (index < kCueSlots)
      WriteEntry(tag_names::kCueEntry, MarkerPayload(index, cue.marker, false), out);
  }
  for (const auto& [index, loop] : tag.loops) {
    if (index < kLoopSlots)
      WriteEntry(tag_names::kLoopEntry, MarkerPayload(index, loop, true), out);
  }
  WriteEntry(tag_names::kBpmLockEntry, Bytes{static_cast<std::uint8_t>(tag.bpmLock ? 1 : 0)}, out);
  for (const auto& [index, flip] : tag.flips) {
    if (index >= kFlipSlots || !IsWorthWriting(flip)) continue;
    Bytes payload;
    WriteFlip(flip, index, true, payload);
    WriteEntry(tag_names::kFlipEntry, payload, out);
  }
  // Kept bytes start with the name of an unknown entry, where the reader stops. An entry written
  // after them would be read as part of them.
  WriteUnknownBytes(tag.trailingBytes, out);
}

MarkerTag ReadMarkers2Body(const std::uint8_t* begin, const std::uint8_t* end) {
  MarkerTag tag;
  PayloadReader body(begin, end);
  // The header is skipped without comparing its value.
  body.Skip(sizeof kHeader);
  while (!body.AtEnd()) {
    // Remembered before the name is read, because the kept trailing bytes must include the name
    // itself.
    const std::uint8_t* nameStart = body.cursor();
    const std::string name = body.ReadLabel();
    // An empty name ends the list, and what comes after it is neither read nor kept.
    if (name.empty()) break;
    if (name != tag_names::kColourEntry && name != tag_names::kBpmLockEntry &&
        name != tag_names::kCueEntry && name != tag_names::kLoopEntry &&
        name != tag_names::kFlipEntry) {
      // Entries after one we do not know cannot be told apart from its payload: keep them all.
      tag.trailingBytes = std::make_shared<const Bytes>(nameStart, end);
      break;
    }
    const std::uint32_t length = body.ReadUInt32();
    PayloadReader payload = body.Sub(length);
    if (name == tag_names::kColourEntry) {
      tag.colour = payload.ReadColour();
      body.MoveTo(payload.cursor());
      continue;
    }
    if (name == tag_names::kBpmLockEntry) {
      // An entry without payload leaves the lock as it was.
      if (!payload.AtEnd()) tag.bpmLock = payload.ReadBool();
      body.MoveTo(payload.cursor());
      continue;
    }
    if (name == tag_names::kCueEntry) {
      auto [index, marker] = ReadMarker(payload, false);
      // When an index occurs twice, the later entry replaces the earlier one. The same holds for
      // loops and flips.
      tag.cues[index] = Cue{marker, false};
    } else if (name == tag_names::kLoopEntry) {
      auto [index, marker] = ReadMarker(payload, true);
      tag.loops[index] = marker;
    } else {
      // ReadFlip moves the cursor it is given, so it gets a copy and the payload reader stays
      // where it is.
      const std::uint8_t* cursor = payload.cursor();
      IndexedFlip flip = ReadFlip(cursor, payload.end(), true);
      tag.flips[flip.index] = flip.flip;
    }
    // Surplus bytes of a cue, loop or flip are already in its unknown bytes, so jumping to the
    // payload's end loses nothing.
    body.MoveTo(payload.end());
  }
  return tag;
}

Bytes SerializeMarkers2(const MarkerTag& tag) {
  Bytes body;
  WriteMarkers2Body(tag, body);
  std::string text;
  Base64Encode(body, text);
  Bytes blob;
  blob.reserve(sizeof kHeader + text.size() + kPaddingBlock);
  blob.insert(blob.end(), std::begin(kHeader), std::end(kHeader));
  blob.insert(blob.end(), text.begin(), text.end());
  blob.back() = 0;  // the encoder's final line feed
  // A blob of 100 bytes gives 142, so 370 zeros are added, and 470 + 42 = 512. When the length
  // already fits, the remainder is 0 and a full block of 512 is added, so the padding is between 1
  // and 512 bytes.
  const std::size_t padding = kPaddingBlock - (blob.size() + kPaddingOffset) % kPaddingBlock;
  blob.insert(blob.end(), padding, 0);
  return blob;
}

MarkerTag DeserializeMarkers2(const std::uint8_t* begin, const std::uint8_t* end) {
  // The header is below '+', the smallest base64 character; blobs without it read the same.
  if (end - begin >= 2 && begin[0] < '+' && begin[1] < '+') begin += 2;
  const Bytes body = Base64Decode(begin, end);
  return ReadMarkers2Body(body.data(), body.data() + body.size());
}

void MarkerTag::ApplyMetadataValues(const MetadataValues& values) {
  // An unset lock or colour leaves what the tag already had.
  if (values.bpmLock.IsSet()) bpmLock = values.bpmLock.Value();
  if (values.colour.IsSet()) colour = values.colour.Value();
  ApplyEdits(values.cues, cues);
  ApplyEdits(values.loops, loops);
  ApplyEdits(values.flips, flips);
}

void ApplyMarkerTag(MetadataValues& values, const MarkerTag& tag) {
  // Lock and colour are set unconditionally, so a tag that stored neither still gives the values
  // its defaults: unlocked and white.
  values.bpmLock = tag.bpmLock;
  values.colour = tag.colour;
  ReplaceWhenAny(tag.cues, values.cues);
  ReplaceWhenAny(tag.loops, values.loops);
  ReplaceWhenAny(tag.flips, values.flips);
}

// Removal entries count as well, since ApplyMetadataValues needs them to delete entries from a
// tag.
bool HasMarkerData(const MetadataValues& values) {
  return values.bpmLock.IsSet() || values.colour.IsSet() || !values.cues.empty() ||
         !values.loops.empty() || !values.flips.empty();
}

}  // namespace corvane::metadata
