/*
 * Converts a beatgrid to and from its binary blob and its Ogg text, with IsValid as the common
 * gate: writers call it before they emit markers, readers after they have filled a beatgrid. A
 * beatgrid with neither terminal field set bypasses that gate and is stored as a bare header with
 * count 0, which both readers turn back into an empty beatgrid. Readers first check the version,
 * then match the count against the amount of data, and only then read markers.
 */
#include "corvane/metadata/blobs/beatgrid.h"

#include <cmath>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"

namespace corvane::metadata {

namespace {

constexpr std::uint8_t kVersionMajor = 1;
constexpr std::uint8_t kVersionMinor = 0;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kTextHeaderSize = 24;

// A blob of N markers is 8N + 6 bytes; up to two trailing bytes are tolerated. Counted in 64 bits
// so that no count from a file can wrap the length around.
bool LengthFits(std::uint64_t count, std::size_t size) {
  // For 2 markers the exact size is 22, so 22 to 24 bytes fit.
  const std::uint64_t exact = 8 * count + kHeaderSize;
  return size >= exact && size <= exact + 2;
}

// 12 becomes "00000012". The text reader cuts its header at fixed offsets, so the padding must
// stay at eight digits.
void AppendPadded(std::uint32_t value, std::string& out) {
  const std::string digits = std::to_string(value);
  if (digits.size() < 8) out.append(8 - digits.size(), '0');
  out += digits;
}

}  // namespace

bool Beatgrid::IsValid() const {
  if (!std::isfinite(terminalPosition) || !std::isfinite(terminalBpm)) return false;
  if (!(terminalBpm > 0)) return false;
  // The added 1 is the terminal marker: 127 listed markers pass and 128 do not.
  if (markers.size() + 1 > kMaxMarkerCount) return false;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (!std::isfinite(markers[i].position) || markers[i].beatsTillNextMarker == 0) return false;
    const float next = i + 1 < markers.size() ? markers[i + 1].position : terminalPosition;
    // The last listed marker is compared with the terminal position. Equal positions fail, which
    // lets users of a valid beatgrid divide by the distance between markers.
    if (!(markers[i].position < next)) return false;
  }
  return true;
}

std::uint32_t Beatgrid::GetMarkerCount() const {
  // One unset field is enough for 0, whatever is listed.
  if (terminalPosition == kUnset || terminalBpm == kUnset) return 0;
  return static_cast<std::uint32_t>(markers.size()) + 1;
}

bool Beatgrid::IsEmpty() const {
  return markers.empty() && terminalPosition == kUnset && terminalBpm == kUnset;
}

bool Beatgrid::operator==(const Beatgrid& o) const {
  return markers == o.markers && terminalBpm == o.terminalBpm &&
         terminalPosition == o.terminalPosition;
}

Bytes SerializeBeatgrid(const Beatgrid& beatgrid) {
  Bytes blob = {kVersionMajor, kVersionMinor};
  const std::uint32_t count = beatgrid.GetMarkerCount();
  WriteBigEndian(count, blob);
  if (beatgrid.terminalPosition == Beatgrid::kUnset && beatgrid.terminalBpm == Beatgrid::kUnset) {
    return blob;
  }
  // Unset is infinity, so a beatgrid with just one terminal field set fails here, and the header
  // already built is discarded.
  if (!beatgrid.IsValid()) return {};
  for (const BeatgridMarker& marker : beatgrid.markers) {
    WriteBigEndian(marker.position, blob);
    WriteBigEndian(marker.beatsTillNextMarker, blob);
  }
  WriteBigEndian(beatgrid.terminalPosition, blob);
  WriteBigEndian(beatgrid.terminalBpm, blob);
  return blob;
}

std::optional<Beatgrid> DeserializeBeatgrid(ByteSpan blob) {
  if (blob.size() < kHeaderSize) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid Beatgrid data.";
    return std::nullopt;
  }
  if (blob[0] != kVersionMajor || blob[1] != kVersionMinor) {
    CORVANE_LOG(WARNING, log::Metadata) << "Beatgrid version not supported.";
    return std::nullopt;
  }
  const std::uint8_t* cursor = blob.data() + 2;
  const std::uint8_t* const end = blob.end();
  const std::uint8_t* const countAt = cursor;
  std::uint32_t count = ReadBigEndian32(cursor, end);
  if (count == 0) {
    // Trailing bytes are tolerated here too: 6 to 8 bytes with count 0 are an empty beatgrid,
    // while anything longer contradicts its count.
    if (blob.size() <= kHeaderSize + 2) return Beatgrid();
    return std::nullopt;
  }
  if (!LengthFits(count, blob.size())) {
    // Some writers stored the count synch-safe; only the count has this fallback. A synch-safe
    // count of 0 would leave no room for the terminal marker, so it does not fit either.
    const std::uint8_t* again = countAt;
    // Synch-safe numbers use seven bits per byte, so the two readings agree up to 127. A
    // synch-safe 128 is 00 00 01 00, which first reads as 256 and asks for 2054 bytes; read again
    // as 128 it fits a blob of 1030. The separate pointer leaves cursor at the first marker.
    count = ReadSynchSafe(again, end);
    if (count == 0 || !LengthFits(count, blob.size())) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Invalid beatgrid marker count, data size does not match the number of markers "
             "specified.";
      return std::nullopt;
    }
  }
  // More markers than a beatgrid may hold can never be valid: nothing is allocated for them.
  if (count > Beatgrid::kMaxMarkerCount) return std::nullopt;
  Beatgrid beatgrid;
  // The count is at least 1 here, so the subtraction cannot wrap; the terminal marker is read
  // separately below.
  beatgrid.markers.resize(count - 1);
  for (BeatgridMarker& marker : beatgrid.markers) {
    marker.position = ReadBigEndianFloat(cursor, end);
    marker.beatsTillNextMarker = ReadBigEndian32(cursor, end);
  }
  beatgrid.terminalPosition = ReadBigEndianFloat(cursor, end);
  beatgrid.terminalBpm = ReadBigEndianFloat(cursor, end);
  if (!beatgrid.IsValid()) return std::nullopt;
  return beatgrid;
}

// A marker at 0.5 s with 4 beats and a terminal one at 2.5 s with 120 BPM give
// "000000010000000000000002(0.500000,4)(2.500000,120.000000)".
std::string SerializeBeatgridText(const Beatgrid& beatgrid) {
  std::string text;
  AppendPadded(kVersionMajor, text);
  AppendPadded(kVersionMinor, text);
  AppendPadded(beatgrid.GetMarkerCount(), text);
  if (beatgrid.terminalPosition == Beatgrid::kUnset && beatgrid.terminalBpm == Beatgrid::kUnset) {
    return text;
  }
  if (!beatgrid.IsValid()) return {};
  for (const BeatgridMarker& marker : beatgrid.markers) {
    text += '(';
    AppendFixed(marker.position, 6, text);
    text += ',';
    text += std::to_string(marker.beatsTillNextMarker);
    text += ')';
  }
  text += '(';
  AppendFixed(beatgrid.terminalPosition, 6, text);
  text += ',';
  AppendFixed(beatgrid.terminalBpm, 6, text);
  text += ')';
  return text;
}

std::optional<Beatgrid> DeserializeBeatgridText(std::string_view text) {
  if (text.size() < kTextHeaderSize) {
    CORVANE_LOG(WARNING, log::Metadata) << "Ogg Beatgrid with malformed data.";
    return std::nullopt;
  }
  const auto major = ParseUnsigned(text.substr(0, 8), 0xFFFF);
  const auto minor = ParseUnsigned(text.substr(8, 8), 0xFFFF);
  const auto count = ParseUnsigned(text.substr(16, 8), 0xFFFFFFFF);
  if (!major || !minor || !count) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid data in Ogg Beatgrid.";
    return std::nullopt;
  }
  if (*major != kVersionMajor || *minor != kVersionMinor) {
    CORVANE_LOG(WARNING, log::Metadata) << "Beatgrid version not supported.";
    return std::nullopt;
  }
  std::string rest(text.substr(kTextHeaderSize));
  if (rest.empty()) {
    if (*count == 0) return Beatgrid();
    return std::nullopt;
  }
  // Brackets and commas become blanks, so the markers are read as a flat list of numbers in pairs;
  // the punctuation itself is not checked.
  for (char& c : rest) {
    if (c == '(' || c == ')' || c == ',') c = ' ';
  }
  std::vector<std::string_view> pieces;
  const std::string_view all(rest);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t space = all.find(' ', at);
    const std::size_t stop = space == std::string_view::npos ? all.size() : space;
    // Neighbouring separators, as in ")(", leave empty stretches, which are skipped.
    if (stop > at) pieces.push_back(all.substr(at, stop - at));
    at = stop + 1;
  }
  // The count is widened so that doubling 0x80000000 does not wrap to 0. The minimum of two pieces
  // rejects a count of 0 followed by punctuation alone, which would otherwise match and leave no
  // terminal pair to read.
  if (pieces.size() < 2 || pieces.size() != 2 * static_cast<std::uint64_t>(*count)) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid marker count in Ogg Beatgrid.";
    return std::nullopt;
  }
  const auto terminalPosition = ParseFloat(pieces[pieces.size() - 2]);
  const auto terminalBpm = ParseFloat(pieces.back());
  if (!terminalPosition || !terminalBpm) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid data in Ogg Beatgrid.";
    return std::nullopt;
  }
  Beatgrid beatgrid;
  beatgrid.terminalPosition = *terminalPosition;
  beatgrid.terminalBpm = *terminalBpm;
  // The last two pieces are the terminal pair, already read above, so the loop stops before them.
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 2) {
    const auto position = ParseFloat(pieces[i]);
    const auto beats = ParseUnsigned(pieces[i + 1], 0xFFFFFFFF);
    if (!position || !beats) {
      CORVANE_LOG(WARNING, log::Metadata) << "Invalid data in Ogg Beatgrid values.";
      return std::nullopt;
    }
    beatgrid.markers.push_back({*position, *beats});
  }
  // For the text form this is the only check of the marker limit, the order of positions and beat
  // counts of 0.
  if (!beatgrid.IsValid()) {
    CORVANE_LOG(WARNING, log::Metadata) << "Invalid data in Ogg Beatgrid.";
    return std::nullopt;
  }
  return beatgrid;
}

}  // namespace corvane::metadata
