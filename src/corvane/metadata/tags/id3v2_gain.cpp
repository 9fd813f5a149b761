/*
 * Reads and writes a track's gain in the relative volume frames of ID3v2.2, 2.3 and 2.4. The two
 * older frames reach this code as raw UnknownFrame objects, so RVADFrame parses and renders their
 * fields; version 4 uses the library's RelativeVolumeFrame, recognised by its identification text.
 * ReplaceGainFrames first removes gain frames that do not suit the version to be saved and then
 * writes the new gain, if there is one. The tag owns its frames, so pointers found in it are
 * borrowed.
 */
#include "corvane/metadata/tags/id3v2_gain.h"

#include <taglib/relativevolumeframe.h>
#include <taglib/unknownframe.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvane/metadata/tag_names.h"

namespace corvane::metadata::id3v2 {
namespace {

using TagLib::ByteVector;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::RelativeVolumeFrame;
using TagLib::ID3v2::UnknownFrame;

constexpr double kGainStep = 1.0 / 512;  // dB of one count
constexpr std::int32_t kMinCount = -32768;
constexpr std::int32_t kMaxCount = 32767;
const char* const kRva = "RVA";  // the ID3v2.2 frame

// Widths of 9 to 16 bits take two bytes per value, the one layout that is decoded here.
bool HasWideValues(std::uint8_t bitsPerValue) { return bitsPerValue > 8 && bitsPerValue <= 16; }

void AppendUInt16(std::uint16_t value, ByteVector& out) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xFF));
}

// The gain in counts of 1/512 dB, clamped to 16 bits and truncated toward zero.
std::int32_t GainToCount(double gainDb) {
  const double counts = gainDb * 512;
  // The limits are tested before the cast, since casting a double outside the integer's range is
  // undefined. A gain of 64 dB would be 32768 counts and becomes 32767.
  if (counts <= kMinCount) return kMinCount;
  if (counts >= kMaxCount) return kMaxCount;
  return static_cast<std::int32_t>(counts);
}

// Frames of another class fail the cast and count as foreign, as do volume frames with another
// identification.
bool IsCorvaneGain(const Frame* frame) {
  const auto* volume = dynamic_cast<const RelativeVolumeFrame*>(frame);
  return volume && volume->identification().to8Bit(true) == tag_names::kId3v2.gainIdentification;
}

const UnknownFrame* FirstRawFrame(const TagLib::ID3v2::Tag& tag, const char* id) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  const auto list = frames.find(ByteVector(id));
  if (list == frames.end()) return nullptr;
  for (const Frame* frame : list->second) {
    if (const auto* raw = dynamic_cast<const UnknownFrame*>(frame)) return raw;
  }
  return nullptr;
}

// Every frame with the ID, except the first when keepFirst is set.
void Gather(const TagLib::ID3v2::Tag& tag, const char* id, bool keepFirst,
            std::vector<Frame*>& out) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  const auto list = frames.find(ByteVector(id));
  if (list == frames.end()) return;
  // The frames are collected rather than removed here, so that the list does not change while it
  // is walked.
  bool first = true;
  for (Frame* frame : list->second) {
    if (!(keepFirst && first)) out.push_back(frame);
    first = false;
  }
}

}  // namespace

RVADFrame::RVADFrame()
    : Frame(new Frame::Header(ByteVector(tag_names::kId3v2.relativeVolumeV23), 3u)) {}

RVADFrame::RVADFrame(const ByteVector& frame) : Frame(frame) {
  // The base constructor reads the header with the library's default version. It is parsed again
  // as version 3, whose frame size is a plain 32-bit number, before fieldData uses it to find the
  // fields.
  header()->setData(frame, 3u);
  parseFields(fieldData(frame));
}

TagLib::String RVADFrame::toString() const { return "RVADFrame.toString() is unsupported"; }

ByteVector RVADFrame::RenderFrame(unsigned version) {
  header()->setVersion(version);
  return render();
}

// Reads the flags, the bit width, the right and left change and then the two peaks, 16-bit values
// with the high byte first. Short data is accepted: a missing change becomes 0, and the peaks are
// read only as a pair. With an undecoded width, everything after the first two bytes goes to
// extraBytes.
void RVADFrame::parseFields(const ByteVector& data) {
  const unsigned size = data.size();
  unsigned at = 0;
  const auto take16 = [&data, &at]() {
    const auto high = static_cast<std::uint8_t>(data[at]);
    const auto low = static_cast<std::uint8_t>(data[at + 1]);
    at += 2;
    return static_cast<std::uint16_t>(high << 8 | low);
  };
  incrementFlags = size > 0 ? static_cast<std::uint8_t>(data[0]) : 0;
  bitsPerValue = size > 1 ? static_cast<std::uint8_t>(data[1]) : 0;
  // The position never exceeds the size, so the unsigned size - at below cannot wrap.
  at = std::min(size, 2u);
  if (HasWideValues(bitsPerValue)) {
    rightChange = size - at >= 2 ? take16() : 0;
    leftChange = size - at >= 2 ? take16() : 0;
    if (size - at >= 4) {
      rightPeak = take16();
      leftPeak = take16();
    }
  }
  // What was not decoded is kept, so that rendering can put it back after the known fields.
  extraBytes = data.mid(at);
}

// Must keep the field order and the width test of parseFields, or a frame that is read and
// rewritten would change its meaning.
ByteVector RVADFrame::renderFields() const {
  ByteVector out;
  out.append(static_cast<char>(incrementFlags));
  out.append(static_cast<char>(bitsPerValue));
  if (HasWideValues(bitsPerValue)) {
    AppendUInt16(rightChange, out);
    AppendUInt16(leftChange, out);
    AppendUInt16(rightPeak, out);
    AppendUInt16(leftPeak, out);
  }
  out.append(extraBytes);
  return out;
}

double GainOfRvadFields(const ByteVector& fields) {
  RVADFrame frame;
  frame.ParseFieldBytes(fields);
  std::int32_t right = frame.rightChange;
  std::int32_t left = frame.leftChange;
  // The changes are stored as magnitudes, and the flags give the signs: bit 0 for right, bit 1 for
  // left, a clear bit meaning a decrease.
  if (!(frame.incrementFlags & 1)) right = -right;
  if (!(frame.incrementFlags & 2)) left = -left;
  right = std::clamp(right, kMinCount, kMaxCount);
  left = std::clamp(left, kMinCount, kMaxCount);
  // Averages the two channels in whole counts. With flags 2, right 512 and left 1024, this is
  // (-512 + 1024) / 2 = 256 counts, or 0.5 dB.
  return (right + left) / 2 * kGainStep;
}

// Tries the frame of the tag's own version first and then the older ones: version 4 can fall back
// to RVAD and RVA, version 3 to RVA. None when no usable frame is found.
std::optional<double> ReadGain(const TagLib::ID3v2::Tag& tag, int version) {
  if (version > 3) {
    const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
    const auto list = frames.find(ByteVector(tag_names::kId3v2.relativeVolume));
    if (list != frames.end()) {
      for (const Frame* frame : list->second) {
        if (IsCorvaneGain(frame)) {
          // The static cast is valid because IsCorvaneGain has already checked the class.
          return static_cast<const RelativeVolumeFrame*>(frame)->volumeAdjustment(
              RelativeVolumeFrame::MasterVolume);
        }
      }
    }
  }
  if (version >= 3) {
    if (const UnknownFrame* rvad = FirstRawFrame(tag, tag_names::kId3v2.relativeVolumeV23)) {
      return GainOfRvadFields(rvad->data());
    }
  }
  if (version >= 2) {
    if (const UnknownFrame* rva = FirstRawFrame(tag, kRva)) return GainOfRvadFields(rva->data());
  }
  return std::nullopt;
}

void WriteRvadGain(TagLib::ID3v2::Tag& tag, double gainDb) {
  const std::int32_t count = GainToCount(gainDb);
  // The magnitude of the lowest count, 32768, still fits 16 unsigned bits.
  const auto magnitude = static_cast<std::uint16_t>(count < 0 ? -count : count);
  RVADFrame rvad;
  auto* raw = const_cast<UnknownFrame*>(FirstRawFrame(tag, tag_names::kId3v2.relativeVolumeV23));
  if (raw) {
    // An existing frame is parsed first, so that its peaks and trailing bytes carry over into the
    // rewritten one.
    rvad.ParseFieldBytes(raw->data());
    if (count >= 0) {
      rvad.incrementFlags |= 3;
    } else {
      // Clears just the two sign bits handled here and leaves the other flags alone. A gain of
      // -3.25 dB is count -1664: both bits clear, both changes 1664.
      rvad.incrementFlags &= ~3;
    }
  } else {
    rvad.incrementFlags = count >= 0 ? 3 : 0;
  }
  rvad.bitsPerValue = 16;
  rvad.rightChange = rvad.leftChange = magnitude;
  // The tag library parses a frame handed to it with a version-4 header; the tag re-renders it
  // in the version it is saved in. Setting the data also clears the mark with which the library
  // would drop an RVAD frame it read from an ID3v2.3 tag.
  const ByteVector frame = rvad.RenderFrame(4);
  if (raw) {
    raw->setData(frame);
  } else {
    tag.addFrame(new UnknownFrame(frame));
  }
}

// Leaves the tag with gain frames that fit targetVersion. Without a new gain, the first frame of
// that version's kind stays; with one, version 4 gets a fresh frame and version 3 has its first
// RVAD frame updated.
void ReplaceGainFrames(TagLib::ID3v2::Tag& tag, int targetVersion,
                       const std::optional<double>& gainDb) {
  std::vector<Frame*> remove;
  Gather(tag, kRva, targetVersion == 2, remove);
  Gather(tag, tag_names::kId3v2.relativeVolumeV23, targetVersion == 3, remove);
  std::vector<Frame*> volumes;
  Gather(tag, tag_names::kId3v2.relativeVolume, false, volumes);
  // Set when an existing version 4 gain must survive: the first matching frame uses it up, and
  // later duplicates are removed.
  bool keep = targetVersion == 4 && !gainDb;
  for (Frame* frame : volumes) {
    // Volume frames with a different identification belong to others and stay in the tag.
    if (!IsCorvaneGain(frame)) continue;
    if (keep) {
      keep = false;
    } else {
      remove.push_back(frame);
    }
  }
  // Removal comes before writing, so the new frame is not among those removed; true also deletes
  // the frame, and its pointer must not be used afterwards.
  for (Frame* frame : remove) tag.removeFrame(frame, true);

  if (!gainDb) return;
  if (targetVersion == 4) {
    auto* volume = new RelativeVolumeFrame();
    // This identification is what IsCorvaneGain looks for; without it, the gain would not be found
    // on the next read.
    volume->setIdentification(tag_names::kId3v2.gainIdentification);
    // The library turns the float into 16 bits without a range check.
    volume->setVolumeAdjustment(static_cast<float>(GainToCount(*gainDb) * kGainStep),
                                RelativeVolumeFrame::MasterVolume);
    tag.addFrame(volume);
  } else if (targetVersion == 3) {
    WriteRvadGain(tag, *gainDb);
  }
}

}  // namespace corvane::metadata::id3v2
