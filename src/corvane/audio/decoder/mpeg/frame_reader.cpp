/*
 * Steps through a stream one frame at a time. FrameHeader::ReadFrame first finds a header, then
 * derives the sizes from it, then reads the body, whose place depends on the offset that the
 * search kept. It ends by marking metadata frames and starting the CRC, with the cursor just past
 * the CRC word. nextOffset_ carries the place in the stream from one call to the next.
 */
#include "corvane/audio/decoder/mpeg/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace corvane::audio::mp3 {
namespace {

bool TagAt(const std::uint8_t* body, int bodySize, int offset, const char* tag) {
  return offset >= 0 && offset + 4 <= bodySize && std::memcmp(body + offset, tag, 4) == 0;
}

}  // namespace

void FrameHeader::Decode(std::uint32_t headerWord) {
  word = headerWord;
  layer = HeaderLayer(headerWord);
  protectionBit = HeaderProtectionBit(headerWord);
  bitRateIndex = HeaderBitRateIndex(headerWord);
  padding = HeaderPadding(headerWord);
  modeExtension = HeaderModeExtension(headerWord);
  version = HeaderVersion(headerWord);
  mode = HeaderMode(headerWord);
  sampleRateIndex = HeaderSampleRateIndex(headerWord);
  frameSize = HeaderFrameSize(headerWord);
  bodySize = frameSize - 4;
  // A 417-byte MPEG-1 stereo Layer III frame without CRC leaves 417 - 4 - 32 = 381 bytes.
  mainDataSize = frameSize - 4 - SideInfoSize(version, mode) - (HasCrc() ? 2 : 0);

  if (layer == 1) {
    subbandCount = 32;
  } else if (version == 0) {
    subbandCount = 30;
  } else {
    // The rate per channel selects the allocation table (ISO/IEC 11172-3 Table 3-B.2).
    int perChannel = bitRateIndex;
    // Turns the index of the total rate into that of half the rate: index 8 (128 kbit/s) becomes 4
    // (64 kbit/s). Index 4 (64 kbit/s) is the exception, since 32 kbit/s is index 1, not 0.
    if (mode != 3) perChannel = bitRateIndex == 4 ? 1 : bitRateIndex - 4;
    const int rate = SampleRateOf(version, sampleRateIndex);
    if (perChannel == 1 || perChannel == 2) {
      subbandCount = rate == 32000 ? 12 : 8;
    } else if (rate == 48000 || (perChannel >= 3 && perChannel <= 5)) {
      subbandCount = 27;
    } else {
      subbandCount = 30;
    }
  }
  intensityBound = 0;
  // Mode extensions 0 to 3 give 4, 8, 12 and 16, held down to subbandCount where a low rate has
  // just 8 or 12 subbands.
  if (mode == 1) intensityBound = std::min(modeExtension * 4 + 4, subbandCount);
}

bool FrameHeader::ReadFrame(FrameReader& reader, std::int64_t seekOffset) {
  if (!reader.FindHeader(seekOffset)) return false;
  Decode(reader.HeaderWord());
  if (bodySize < 0 || bodySize > kMaxFrameBytes - 4) return false;
  if (!reader.ReadBody(bodySize)) return false;

  bool info = false;
  if (layer == 3) {
    const int sideInfoEnd = (HasCrc() ? 2 : 0) + SideInfoSize(version, mode);
    info = TagAt(reader.Body(), bodySize, sideInfoEnd, "Xing") ||
           TagAt(reader.Body(), bodySize, sideInfoEnd, "Info") ||
           TagAt(reader.Body(), bodySize, 32, "VBRI");
  }
  reader.SetInfoFrame(info);

  if (HasCrc()) {
    crcWord = static_cast<std::uint16_t>(reader.GetBits(16));
    // Every protected frame's check starts afresh, also after a frame whose check never ran.
    runningCrc.Reset();
    runningCrc.AddBits(word & 0xffffu, 16);
  }
  return true;
}

FrameReader::FrameReader(Mp3Stream& stream) : blocks_(stream) {}

void FrameReader::ResetCursor() {
  nextOffset_ = -1;
  bodyBits_ = 0;
  bitPosition_ = 0;
  overrun_ = false;
}

bool FrameReader::FindHeader(std::int64_t seekOffset) {
  const bool seek = seekOffset >= 0;
  const std::int64_t from = seek ? seekOffset : (nextOffset_ >= 0 ? nextOffset_ : 0);
  // The start of the stream is not trusted unless it was asked for by offset, so leading bytes
  // that look like a header need confirming.
  const bool trusted = seek || nextOffset_ >= 0;
  std::uint32_t word = 0;
  const std::int64_t offset = FindAcceptedHeader(blocks_, from, trusted, word);
  if (offset < 0) return false;
  headerWord_ = word;
  lastHeaderOffset_ = offset;
  // Provisional: if the body cannot be read, the next search starts behind this header instead of
  // finding it again. ReadBody moves it to the frame's end.
  nextOffset_ = offset + 4;
  return true;
}

bool FrameReader::ReadBody(int bodySize) {
  bodyBits_ = 0;
  bitPosition_ = 0;
  overrun_ = false;
  if (bodySize < 0 || bodySize > kBodyBytes) return false;
  if (!blocks_.Peek(lastHeaderOffset_ + 4, bodySize, body_)) return false;
  // Clears what a longer earlier frame left behind the body, where the window of GetBits can
  // reach.
  std::memset(body_ + bodySize, 0, 4);
  bodyBits_ = bodySize * 8;
  nextOffset_ = lastHeaderOffset_ + 4 + bodySize;
  return true;
}

}  // namespace corvane::audio::mp3
