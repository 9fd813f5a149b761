#pragma once
// The interface through which the system gets at the samples of an audio file: validity, length,
// rate and format queries, then Read block by block. One thread at a time uses a decoder; every
// implementation keeps all of its working state in its own instance.

#include <cstdint>

#include "corvane/audio/audio_buffer.h"

namespace corvane::audio {

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;

  // Decodes view.GetNumFrames() frames from startFrame (frames at the file's own rate from the
  // first frame of audio) into the view's channels 0 and 1 as planar float, nominal full scale
  // -1 ... +1; a single-channel source goes identically into both, channels beyond the second are
  // not delivered. A call that continues where the previous one ended goes on without
  // repositioning. True when the wanted frames were delivered.
  virtual bool Read(std::int64_t startFrame, AudioBufferView view) = 0;
  virtual std::uint32_t GetLengthInFrames() const = 0;
  // Bits per second as the decoder knows it.
  virtual std::int32_t GetBitRate() const = 0;
  virtual std::int32_t GetBitsPerSample() const = 0;
  // Channels of the source (the output always has two).
  virtual std::uint32_t GetNumChannels() const = 0;
  // Hz.
  virtual double GetSampleRate() const = 0;
  virtual bool IsValid() const = 0;
};

}  // namespace corvane::audio
