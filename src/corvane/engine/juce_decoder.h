#pragma once
// The decoder for every file that none of the system's own decoders takes: the plug-in
// framework's WAV (".wav .bwf") and AIFF (".aiff .aif") readers behind the decoder interface.
// A file that no reader accepts, or whose length does not fit the interface's 32-bit frame count,
// gives an invalid decoder.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/audio/decoder/audio_decoder.h"

namespace juce {
class AudioFormatReader;
}

namespace corvane::quillfin::engine {

class JuceDecoder : public audio::AudioDecoder {
 public:
  // Opens the UTF-8 path (a relative one from the working folder) with the first reader that
  // accepts its extension and can read it.
  explicit JuceDecoder(const std::string& path);
  ~JuceDecoder() override;
  JuceDecoder(const JuceDecoder&) = delete;
  JuceDecoder& operator=(const JuceDecoder&) = delete;

  // Frames past the file's end come out as zeros; a mono file fills both channels. False only for
  // an invalid decoder, which leaves the view untouched.
  bool Read(std::int64_t startFrame, audio::AudioBufferView view) override;
  // The format queries give 0 on an invalid decoder.
  std::uint32_t GetLengthInFrames() const override;
  // Bits per sample × sample rate, truncated.
  std::int32_t GetBitRate() const override;
  std::int32_t GetBitsPerSample() const override;
  std::uint32_t GetNumChannels() const override;
  double GetSampleRate() const override;
  bool IsValid() const override { return reader_ != nullptr; }

 private:
  std::unique_ptr<juce::AudioFormatReader> reader_;
};

// A JuceDecoder for the path: the factory for audio::SetFrameworkDecoderFactory.
std::unique_ptr<audio::AudioDecoder> CreateJuceDecoder(const std::string& path);

}  // namespace corvane::quillfin::engine
