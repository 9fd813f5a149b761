#pragma once
// The system's own decoder of MPEG audio files (MPEG-1 and MPEG-2, layers I to III) behind every
// ".mp3" source song. Construction scans the whole file for its length, format and frame
// offsets; Read then decodes frame by frame straight into the caller's view, through small
// carry-over buffers only at the edges of a request, and repositions with up to ten frames of
// pre-roll when asked for another position.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "corvane/audio/decoder/audio_decoder.h"
#include "corvane/audio/decoder/mpeg/frame_decoder.h"
#include "corvane/audio/decoder/mpeg/layer_decoder.h"
#include "corvane/audio/decoder/mpeg/mp3_stream.h"
#include "corvane/audio/decoder/mpeg/stream_scan.h"

namespace corvane::audio {

class MP3Decoder final : public AudioDecoder {
 public:
  // Frames decoded before the wanted one after a repositioning, to refill the bit reservoir and
  // the filters' memory.
  static constexpr int kPreRollFrames = 10;
  // Warnings on the "Audio" channel, followed by the path, when a file is refused.
  static constexpr const char* kCannotOpen = "MP3 file could not be opened: ";
  static constexpr const char* kNoAudio = "MP3 file holds no MPEG audio frames: ";

  explicit MP3Decoder(const std::string& utf8Path);
  // Over any stream, with the given layer decoders (tests and fuzzing).
  MP3Decoder(std::unique_ptr<mp3::Mp3Stream> stream, mp3::LayerDecoderFactory factory);
  ~MP3Decoder() override;
  MP3Decoder(const MP3Decoder&) = delete;
  MP3Decoder& operator=(const MP3Decoder&) = delete;

  bool Read(std::int64_t startFrame, AudioBufferView view) override;
  std::uint32_t GetLengthInFrames() const override;
  std::int32_t GetBitRate() const override;
  std::int32_t GetBitsPerSample() const override;
  std::uint32_t GetNumChannels() const override;
  double GetSampleRate() const override;
  bool IsValid() const override;

  const mp3::StreamScan& Scan() const { return scan_; }

 private:
  bool Reposition(std::int64_t startFrame);
  // Decodes one frame into the carry-over buffers; returns the frames (per channel) it holds.
  int DecodeIntoCarryOver();

  std::unique_ptr<mp3::Mp3Stream> stream_;
  mp3::StreamScan scan_;
  std::unique_ptr<mp3::FrameDecoder> frames_;
  std::int64_t outputPosition_ = 0;  // -1 after a desynchronisation
  std::array<std::array<float, 1152>, 2> carryOver_{};
  int carryOverCount_ = 0;
  int carryOverIndex_ = 0;
};

}  // namespace corvane::audio
