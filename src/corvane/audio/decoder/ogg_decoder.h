#pragma once
// The decoder of ".ogg" source songs: a thin adapter over libvorbisfile that reports the stream's
// length, rate, channels and nominal bit rate and answers Read with float samples, repositioning
// only when a request does not continue where the stream stands. One- and two-channel streams only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "corvane/audio/decoder/audio_decoder.h"

struct OggVorbis_File;

namespace corvane::audio {

class OGGDecoder : public AudioDecoder {
 public:
  // Streams claiming a higher rate are refused: the analysers' memory grows with the rate.
  static constexpr double kMaxSampleRate = 384000.0;

  // Opens the file at the UTF-8 path.
  explicit OGGDecoder(const std::string& path);
  // Takes the open handle (for example one over memory) and closes it exactly once.
  explicit OGGDecoder(std::FILE* file);
  ~OGGDecoder() override;
  OGGDecoder(const OGGDecoder&) = delete;
  OGGDecoder& operator=(const OGGDecoder&) = delete;

  // A single-channel stream goes into both outputs. False, with zeros for the rest of the view,
  // when the stream ends early, has a hole or a bad link, or cannot be positioned.
  bool Read(std::int64_t startFrame, AudioBufferView view) override;
  std::uint32_t GetLengthInFrames() const override;
  std::int32_t GetBitRate() const override;
  std::int32_t GetBitsPerSample() const override;
  std::uint32_t GetNumChannels() const override;
  double GetSampleRate() const override;
  // Logs the first reason for refusing the stream at WARNING.
  bool IsValid() const override;

 private:
  struct StreamCloser {
    void operator()(OggVorbis_File* stream) const;
  };

  bool CheckValid(bool log) const;

  std::unique_ptr<OggVorbis_File, StreamCloser> stream_;  // owns the file handle once opened
  std::int64_t totalFrames_ = 0;
  std::int32_t nominalBitRate_ = 0;
  std::uint32_t channels_ = 0;
  double sampleRate_ = 0.0;
};

}  // namespace corvane::audio
