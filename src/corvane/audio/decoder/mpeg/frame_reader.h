#pragma once
// Locating and reading single frames of an MPEG audio stream: the header fields of the current
// frame (FrameHeader) and its body with bounded bit reads (FrameReader).

#include <cstdint>

#include "corvane/audio/decoder/mpeg/block_reader.h"
#include "corvane/audio/decoder/mpeg/crc16.h"
#include "corvane/audio/decoder/mpeg/header_word.h"
#include "corvane/audio/decoder/mpeg/mp3_stream.h"

namespace corvane::audio::mp3 {

class FrameReader;

// The fields of the frame most recently read.
struct FrameHeader {
  std::uint32_t word = 0;
  int layer = 0;          // 1 to 3
  int protectionBit = 1;  // 1: no CRC
  int bitRateIndex = 0;
  int padding = 0;
  int modeExtension = 0;
  int version = 0;  // 1 MPEG-1, 0 MPEG-2
  int mode = 0;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int sampleRateIndex = 0;
  int subbandCount = 0;    // Layers I and II
  int intensityBound = 0;  // Layers I and II, joint stereo
  int frameSize = 0;
  int bodySize = 0;      // frame size - 4
  int mainDataSize = 0;  // Layer III: the body after CRC and side information
  std::uint16_t crcWord = 0;
  // The CRC of a protected frame: started afresh and fed the header's low 16 bits by ReadFrame;
  // the layer decoder feeds the protected fields and compares it with crcWord.
  Crc16 runningCrc;

  bool HasCrc() const { return protectionBit == 0; }
  // The CRC in use for this frame; null when the frame has none.
  Crc16* Crc() { return HasCrc() ? &runningCrc : nullptr; }
  int Channels() const { return mode == 3 ? 1 : 2; }

  // Reads the next frame: at seekOffset when it is 0 or more, else where the previous frame
  // ended. False when no frame could be found or its body could not be read.
  bool ReadFrame(FrameReader& reader, std::int64_t seekOffset);

  // Fills the fields from a valid header word.
  void Decode(std::uint32_t headerWord);
};

class FrameReader {
 public:
  // The body buffer: 433 words, enough for the longest legal frame.
  static constexpr int kBodyBytes = 433 * 4;

  explicit FrameReader(Mp3Stream& stream);

  // Finds the next accepted header (see FindAcceptedHeader): at seekOffset when it is 0 or more,
  // else after the previous frame. On success the header word and its offset are kept.
  bool FindHeader(std::int64_t seekOffset);
  // Reads bodySize bytes after the header found last into the body buffer; the cursor goes to its
  // first bit. False on a short read or a body larger than any legal frame's.
  bool ReadBody(int bodySize);

  // The next n bits (1 ... 16) of the body, most significant first. A read that would pass the
  // body's end gives 0, leaves the cursor at the end and marks the frame bad.
  std::uint32_t GetBits(int n) {
    if (bitPosition_ + n > bodyBits_) {
      bitPosition_ = bodyBits_;
      overrun_ = true;
      return 0;
    }
    const int byte = bitPosition_ >> 3;
    const std::uint32_t window = (std::uint32_t{body_[byte]} << 16) |
                                 (std::uint32_t{body_[byte + 1]} << 8) |
                                 std::uint32_t{body_[byte + 2]};
    const int shift = 24 - (bitPosition_ & 7) - n;
    bitPosition_ += n;
    return (window >> shift) & ((1u << n) - 1u);
  }
  // Whether a bit read of this frame ran past its body.
  bool Overrun() const { return overrun_; }
  int BitPosition() const { return bitPosition_; }
  int BodyBits() const { return bodyBits_; }
  const std::uint8_t* Body() const { return body_; }

  std::uint32_t HeaderWord() const { return headerWord_; }
  std::int64_t LastHeaderOffset() const { return lastHeaderOffset_; }
  // Whether the frame read last carries Xing, Info or VBRI data instead of audio.
  bool IsInfoFrame() const { return infoFrame_; }
  void SetInfoFrame(bool infoFrame) { infoFrame_ = infoFrame; }
  // Forgets where the previous frame ended (before a repositioning).
  void ResetCursor();
  // Forgets buffered bytes of the stream.
  void Invalidate() { blocks_.Invalidate(); }

 private:
  BlockReader blocks_;
  // Two bytes of slack past the body keep the 24-bit window of GetBits inside the array.
  std::uint8_t body_[kBodyBytes + 4] = {};
  int bodyBits_ = 0;
  int bitPosition_ = 0;
  bool overrun_ = false;
  bool infoFrame_ = false;
  std::uint32_t headerWord_ = 0;
  std::int64_t lastHeaderOffset_ = -1;
  std::int64_t nextOffset_ = -1;  // where the previous frame ended; -1 unknown
};

}  // namespace corvane::audio::mp3
