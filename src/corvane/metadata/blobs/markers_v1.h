#pragma once
// The older fixed-size version-1 markers blob (five cue slots, nine loop slots, the track colour),
// its two value coders, and the merge of its content into a markers-2 tag.

#include <cstdint>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/metadata/blobs/marker_tag.h"

namespace corvane::metadata {

// Writes and reads the blob's values as plain big-endian bytes (MP4 items). Readers advance the
// cursor past what they read and leave it in place when too few bytes remain.
class MarkerTagV1Encoder {
 public:
  virtual ~MarkerTagV1Encoder() = default;

  virtual void WriteBool(bool value, std::vector<std::uint8_t>& out) const;
  virtual void WriteByte(std::uint8_t value, std::vector<std::uint8_t>& out) const;
  virtual void WriteValue(std::int32_t value, std::vector<std::uint8_t>& out) const;
  virtual void WriteCount(std::uint32_t value, std::vector<std::uint8_t>& out) const;
  virtual void WriteColour(const Color& colour, std::vector<std::uint8_t>& out) const;

  virtual bool ReadBool(const std::uint8_t*& cursor, const std::uint8_t* end) const;
  virtual std::uint8_t ReadByte(const std::uint8_t*& cursor, const std::uint8_t* end) const;
  virtual std::int32_t ReadValue(const std::uint8_t*& cursor, const std::uint8_t* end) const;
  virtual std::uint32_t ReadCount(const std::uint8_t*& cursor, const std::uint8_t* end) const;
  virtual Color ReadColour(const std::uint8_t*& cursor, const std::uint8_t* end) const;
};

// ID3v2's form: values, counts and colours in bytes of seven bits each.
class SynchSafeMarkerTagEncoder : public MarkerTagV1Encoder {
 public:
  void WriteValue(std::int32_t value, std::vector<std::uint8_t>& out) const override;
  void WriteCount(std::uint32_t value, std::vector<std::uint8_t>& out) const override;
  void WriteColour(const Color& colour, std::vector<std::uint8_t>& out) const override;

  std::int32_t ReadValue(const std::uint8_t*& cursor, const std::uint8_t* end) const override;
  std::uint32_t ReadCount(const std::uint8_t*& cursor, const std::uint8_t* end) const override;
  Color ReadColour(const std::uint8_t*& cursor, const std::uint8_t* end) const override;
};

// Entry types of the blob.
enum class MarkerEntryType : std::uint8_t { EmptyCue = 0, Cue = 1, CueTypeTwo = 2, Loop = 3 };

struct MarkerEntry {
  Marker marker;
  std::uint8_t type = 0;
};

void WriteEntry(const MarkerTagV1Encoder& coder, const Marker& marker, std::uint8_t type,
                std::vector<std::uint8_t>& out);
// The fields an entry holds depend on the blob's version; fields not read keep their defaults.
MarkerEntry ReadEntry(const MarkerTagV1Encoder& coder, const std::uint8_t*& cursor,
                      const std::uint8_t* end, std::uint8_t major, std::uint8_t minor);

MarkerTag DeserializeMarkersV1(const std::uint8_t* begin, const std::uint8_t* end, bool synchSafe);

// Lays a decoded version-1 tag over a decoded markers-2 tag: the version-1 tag decides cue slots
// 0-4, loop slots 0-8 and the colour; labels and unknown bytes of the markers-2 tag stay.
void MergeMarkersV1(MarkerTag& markers2, const MarkerTag& v1);

}  // namespace corvane::metadata
