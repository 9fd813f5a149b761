#pragma once
// The track gain in an ID3v2 tag: RVA2 "CorvaneGain" in ID3v2.4 tags, RVAD in ID3v2.3 and RVA in
// ID3v2.2. The tag library keeps RVAD and RVA as raw frames, so their contents are read and
// written through RVADFrame. All three store the gain in steps of 1/512 dB.

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>

#include <cstdint>
#include <optional>

namespace corvane::metadata::id3v2 {

// The contents of an ID3v2.3 RVAD frame (the ID3v2.2 RVA frame has the same field bytes). Values
// are parsed only for a width of 9 to 16 bits; everything after them is kept verbatim.
class RVADFrame : public TagLib::ID3v2::Frame {
 public:
  // Flags 3 (both changes are increases), 16 bits per value, all values 0.
  RVADFrame();
  // A complete frame as rendered in an ID3v2.3 tag: header and field bytes.
  explicit RVADFrame(const TagLib::ByteVector& frame);

  TagLib::String toString() const override;

  // The field bytes (the frame's data after its header).
  void ParseFieldBytes(const TagLib::ByteVector& fields) { parseFields(fields); }
  TagLib::ByteVector FieldBytes() const { return renderFields(); }
  // The complete frame with a header of the given ID3v2 version (the size is synch-safe in
  // version 4 only).
  TagLib::ByteVector RenderFrame(unsigned version);

  std::uint8_t incrementFlags = 3;  // bit 0: right is an increase; bit 1: left is
  std::uint8_t bitsPerValue = 16;
  std::uint16_t rightChange = 0;
  std::uint16_t leftChange = 0;
  std::uint16_t rightPeak = 0;
  std::uint16_t leftPeak = 0;
  TagLib::ByteVector extraBytes;

 protected:
  void parseFields(const TagLib::ByteVector& data) override;
  TagLib::ByteVector renderFields() const override;
};

// The gain in dB of RVAD or RVA field bytes: the mean of both channels' signed changes.
double GainOfRvadFields(const TagLib::ByteVector& fields);

// The gain by the version in which the tag was read: version 4 looks for RVA2 "CorvaneGain"
// first, then (as version 3 does) for the first raw RVAD frame, then (as version 2 does) for the
// first raw RVA frame. None below version 2 or when no frame is found.
std::optional<double> ReadGain(const TagLib::ID3v2::Tag& tag, int version);

// Puts the gain into the tag's first raw RVAD frame (16-bit values, peaks and extra bytes kept),
// or adds a new RVAD frame. The gain is clamped to what 16 bits of 1/512 dB can hold.
void WriteRvadGain(TagLib::ID3v2::Tag& tag, double gainDb);

// The last step of writing a tag: removes the gain frames that do not belong to the target
// version and stores the gain (when there is one) in that version's frame. RVA2 frames with
// another identification always stay. A gain that is not a number must not reach this point.
void ReplaceGainFrames(TagLib::ID3v2::Tag& tag, int targetVersion,
                       const std::optional<double>& gainDb);

}  // namespace corvane::metadata::id3v2
