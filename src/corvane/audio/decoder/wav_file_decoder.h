#pragma once
// A WAV file read through WavReader behind the decoder interface: the stand-in for the framework's
// readers of ".wav" files where the plug-in framework is not there (the test drivers).

#include <memory>
#include <string>

#include "corvane/audio/decoder/audio_decoder.h"
#include "corvane/audio/decoder/wav_reader.h"

namespace corvane::audio {

class WavFileDecoder : public AudioDecoder {
 public:
  // Reads the whole file at the UTF-8 path once its header shows a WAV format the reader takes; a
  // file that cannot be read is logged and invalid.
  explicit WavFileDecoder(const std::string& path);

  bool Read(std::int64_t startFrame, AudioBufferView view) override;
  std::uint32_t GetLengthInFrames() const override;
  // Bits per sample × sample rate, as the framework's readers report it.
  std::int32_t GetBitRate() const override;
  std::int32_t GetBitsPerSample() const override;
  std::uint32_t GetNumChannels() const override;
  double GetSampleRate() const override;
  bool IsValid() const override { return valid_; }

 private:
  std::unique_ptr<WavReader> reader_;
  bool valid_ = false;
};

// A WavFileDecoder for a path whose extension is "wav" (any case), else null: a factory for
// SetFrameworkDecoderFactory.
std::unique_ptr<AudioDecoder> CreateWavFileDecoder(const std::string& path);

}  // namespace corvane::audio
