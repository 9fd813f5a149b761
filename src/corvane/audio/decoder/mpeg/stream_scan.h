#pragma once
// The whole-file scan of an MPEG audio stream, run once when a decoder is made: it walks from
// header to header skipping the frame bodies and yields the format, the length and the byte
// offset of every frame. Nothing else of the file (Xing, VBRI or LAME data, encoder delay) is
// trusted, so an info frame counts as one frame of samples.

#include <cstdint>
#include <vector>

#include "corvane/audio/decoder/mpeg/mp3_stream.h"

namespace corvane::audio::mp3 {

class StreamScan {
 public:
  // Scans the whole stream (from its start); every result is 0 when no frame was found.
  void Scan(Mp3Stream& stream);

  // Byte offset after a leading ID3v2 tag.
  std::int64_t AudioStart() const { return audioStart_; }
  // The offset of every counted frame header, in file order.
  const std::vector<std::int64_t>& FrameOffsets() const { return frameOffsets_; }
  std::int64_t NumFrames() const { return static_cast<std::int64_t>(frameOffsets_.size()); }

  // 1 to 3, 0 when nothing was found.
  int Layer() const { return layer_; }
  // 1 MPEG-1, 0 MPEG-2.
  int Version() const { return version_; }
  int Mode() const { return mode_; }
  int SampleRateIndex() const { return sampleRateIndex_; }
  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }
  int SamplesPerFrame() const { return samplesPerFrame_; }
  // Bits per second over the counted frames.
  double AverageBitRate() const { return averageBitRate_; }
  std::int64_t LengthInFrames() const { return lengthInFrames_; }

  // The offset after a leading ID3v2 tag whose first 10 bytes are given: its 28-bit size + 10,
  // and 10 more for a footer (version 3 or later with the flag 0x10); 0 when there is no tag.
  static std::int64_t Id3v2TagEnd(const std::uint8_t (&bytes)[10]);

 private:
  void Clear();

  std::int64_t audioStart_ = 0;
  std::vector<std::int64_t> frameOffsets_;
  int layerFrames_[3] = {};
  int rateFrames_[4] = {};
  int versionFrames_[2] = {};  // [0] MPEG-2, [1] MPEG-1
  int modeFrames_[4] = {};
  int singleChannelFrames_ = 0;
  int otherFrames_ = 0;
  double bitRateSum_ = 0.0;

  int layer_ = 0;
  int version_ = 0;
  int mode_ = 0;
  int sampleRateIndex_ = 0;
  int channels_ = 0;
  int sampleRate_ = 0;
  int samplesPerFrame_ = 0;
  double averageBitRate_ = 0.0;
  std::int64_t lengthInFrames_ = 0;
};

}  // namespace corvane::audio::mp3
