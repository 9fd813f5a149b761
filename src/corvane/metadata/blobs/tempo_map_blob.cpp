#include "corvane/metadata/blobs/tempo_map_blob.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvane/log/log.h"
#include "corvane/metadata/blobs/base64.h"

namespace corvane::metadata {

namespace {

using musical_theory::TempoMap;
using musical_theory::TempoMarker;
using musical_theory::TimeSignature;
using musical_theory::TimeSignatureMarker;

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kMarkerEnd = 1;

bool IsUsableTempoMarker(const TempoMarker& m) {
  return std::isfinite(m.seconds) && std::isfinite(m.bpm) && m.bpm > 0 &&
         std::isfinite(m.beatNoteValue) &&
         m.beatNoteValue * musical_theory::kTicksPerWholeNote >= 1;  // a beat of at least a tick
}

template <typename Marker>
bool InTimeOrder(const std::vector<Marker>& markers) {
  for (std::size_t i = 1; i < markers.size(); ++i) {
    if (!(markers[i - 1].seconds < markers[i].seconds)) return false;
  }
  return true;
}

}  // namespace

Bytes SerializeTempoMap(const TempoMap& tempoMap) {
  const auto& tempos = tempoMap.GetTempoMarkers();
  const auto& signatures = tempoMap.GetTimeSignatureMarkers();
  Bytes blob;
  blob.reserve(9 + 33 * tempos.size() + 18 * signatures.size());
  blob.push_back(kVersion);
  WriteBigEndian(static_cast<std::uint32_t>(tempos.size()), blob);
  for (const TempoMarker& m : tempos) {
    WriteBigEndian(m.seconds, blob);
    WriteBigEndian(static_cast<std::uint64_t>(m.ticks), blob);
    WriteBigEndian(m.bpm, blob);
    WriteBigEndian(m.beatNoteValue, blob);
    blob.push_back(kMarkerEnd);
  }
  WriteBigEndian(static_cast<std::uint32_t>(signatures.size()), blob);
  for (const TimeSignatureMarker& m : signatures) {
    WriteBigEndian(m.seconds, blob);
    WriteBigEndian(static_cast<std::uint64_t>(m.ticks), blob);
    blob.push_back(m.timeSignature.numerator);
    blob.push_back(m.timeSignature.denominator);
  }
  return blob;
}

std::unique_ptr<TempoMap> DeserializeTempoMap(ByteSpan blob) {
  if (blob.empty() || blob[0] != kVersion) {
    CORVANE_LOG(ERROR, log::Metadata) << "Unknown tempo map version.";
    return nullptr;
  }
  const std::uint8_t* cursor = blob.data() + 1;
  const std::uint8_t* const end = blob.end();
  std::vector<TempoMarker> tempos;
  std::vector<TimeSignatureMarker> signatures;
  bool usable = true;
  // Counts are not believed: reading stops where the bytes do, and what the missing markers would
  // have been decides the result. A missing tempo marker reads as all zeros, which no map can use.
  if (end - cursor >= 4) {
    const std::uint32_t count = ReadBigEndian32(cursor, end);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (cursor == end) {
        usable = false;
        break;
      }
      TempoMarker m;
      // A value for which fewer than 8 bytes remain reads as 0, and so do the values after it.
      m.seconds = ReadBigEndianDouble(cursor, end);
      m.ticks = static_cast<std::int64_t>(ReadBigEndian64(cursor, end));
      m.bpm = ReadBigEndianDouble(cursor, end);
      m.beatNoteValue = ReadBigEndianDouble(cursor, end);
      m.kind = 0;
      if (cursor != end) ++cursor;  // the end byte, whatever it holds
      usable = usable && IsUsableTempoMarker(m);
      tempos.push_back(m);
    }
  }
  // A missing time-signature marker reads as 4/4 at 0 seconds; two of them already break the time
  // order, so no more than two are made.
  if (end - cursor >= 4) {
    const std::uint32_t count = ReadBigEndian32(cursor, end);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (cursor == end) {
        const std::uint32_t missing = std::min<std::uint32_t>(count - i, 2);
        signatures.insert(signatures.end(), missing,
                          TimeSignatureMarker{0.0, 0, musical_theory::DefaultTimeSignature});
        break;
      }
      TimeSignatureMarker m;
      const std::uint8_t* const at = cursor;
      m.seconds = ReadBigEndianDouble(cursor, end);
      m.ticks = cursor == at ? 0 : static_cast<std::int64_t>(ReadBigEndian64(cursor, end));
      if (end - cursor >= 2) {
        m.timeSignature = TimeSignature(cursor[0], cursor[1]);
        cursor += 2;
      } else {
        // Fewer than two bytes are never taken, so every later marker reads the same as one
        // made from no bytes at all.
        m.timeSignature = musical_theory::DefaultTimeSignature;
        cursor = end;
      }
      usable = usable && std::isfinite(m.seconds);
      signatures.push_back(m);
    }
  }
  if (!usable || !InTimeOrder(tempos) || !InTimeOrder(signatures)) {
    CORVANE_LOG(ERROR, log::Metadata) << "Invalid tempo map data.";
    return nullptr;
  }
  return std::make_unique<TempoMap>(std::move(tempos), std::move(signatures));
}

std::string SerializeTempoMapText(const TempoMap& tempoMap) {
  return Base64Text(SerializeTempoMap(tempoMap));
}

std::unique_ptr<TempoMap> DeserializeTempoMapText(std::string_view text) {
  return DeserializeTempoMap(Base64Decode(text));
}

}  // namespace corvane::metadata
