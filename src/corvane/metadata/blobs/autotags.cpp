/*
 * Turns three numbers into zero-terminated decimal texts and back, and the analysis flags into
 * base64 and back. The order BPM, auto gain, gain adjust is the only thing that tells the texts
 * apart, so writer and reader must agree on it. SerializeAutotags puts the header in front, while
 * ReadAutotags expects bytes that start at the first text.
 */
#include "corvane/metadata/blobs/autotags.h"

#include <algorithm>
#include <cmath>

#include "corvane/core/number_text.h"
#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {

namespace {

constexpr std::size_t kMaxTextLength = 19;

// One zero-terminated text from the cursor on; the cursor ends past its 00 (or at the end).
std::string_view NextText(const std::uint8_t*& cursor, const std::uint8_t* end, bool& terminated) {
  const std::uint8_t* stop = std::find(cursor, end, 0);
  const std::string_view text(reinterpret_cast<const char*>(cursor),
                              static_cast<std::size_t>(stop - cursor));
  terminated = stop != end;
  cursor = terminated ? stop + 1 : end;
  return text;
}

std::optional<double> ReadNumber(std::string_view text) {
  const auto value = ParseDoublePrefix(text);
  // Infinities and NaN count as unreadable, so the field concerned keeps the value it had.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool MetadataValues::WriteAutotags(Bytes& out) const {
  const std::string texts[3] = {
      FormatFixed(bpm.IsSet() ? bpm.Value() : 0.0, 2),
      FormatFixed(autoGain.IsSet() ? autoGain.Value() : 0.0, 3),
      FormatFixed(autoGainAdjust.IsSet() ? autoGainAdjust.Value() : 0.0, 3)};
  // All lengths are checked before anything is written, so a false result leaves the output
  // untouched.
  for (const std::string& text : texts) {
    if (text.empty() || text.size() > kMaxTextLength) return false;
  }
  for (const std::string& text : texts) WriteTerminatedString(text, out);
  return true;
}

void MetadataValues::ReadAutotags(ByteSpan bytes, const Optional<double>& previousBpm) {
  const std::uint8_t* cursor = bytes.begin();
  const std::uint8_t* const end = bytes.end();
  bool terminated = false;
  if (const auto v = ReadNumber(NextText(cursor, end, terminated))) {
    if (!previousBpm.IsSet()) {
      bpm = *v;
    } else {
      const double c = previousBpm.Value();
      // The precise BPM is taken only if the previous one is its whole part or its value rounded
      // half up. For 127.6 these are 127 and 128; a previous 126 keeps the old BPM.
      if (c == std::trunc(*v + 0.5) || c == std::trunc((*v - 0.5) + 0.5)) bpm = *v;
    }
  }
  // A text without its 00 is still used but is the last one read. An unreadable number, by
  // contrast, does not stop the texts after it.
  if (!terminated || cursor == end) return;
  if (const auto v = ReadNumber(NextText(cursor, end, terminated))) autoGain = *v;
  if (!terminated || cursor == end) return;
  if (const auto v = ReadNumber(NextText(cursor, end, terminated))) autoGainAdjust = *v;
}

Bytes SerializeAutotags(const MetadataValues& values) {
  Bytes blob(tag_names::kAutotagsHeader.begin(), tag_names::kAutotagsHeader.end());
  if (!values.WriteAutotags(blob)) return {};
  return blob;
}

std::string AnalysisFlagsToText(std::uint64_t flags) {
  Bytes bytes;
  WriteBigEndian(flags, bytes);
  return Base64Text(bytes);
}

std::uint64_t AnalysisFlagsFromText(std::string_view text) {
  const Bytes bytes = Base64Decode(text);
  const std::uint8_t* cursor = bytes.data();
  return ReadBigEndian64(cursor, bytes.data() + bytes.size());
}

}  // namespace corvane::metadata
