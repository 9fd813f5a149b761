#pragma once
// A small reader of RIFF/WAVE data held in memory: 8-, 16- and 24-bit integer PCM and 32- and
// 64-bit float (in the plain or the extensible format chunk), read as planar float into a view's
// first two channels. It is no AudioDecoder; the program's own stereo sounds are turned into audio
// caches through it.

#include <cstdint>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

// Its stream refers to its own bytes: neither copied nor moved.
class WavReader : corvane::noncopyable {
 public:
  enum class SampleType { kPcm8, kPcm16, kPcm24, kFloat32, kFloat64, kUnsupported };

  // Takes the bytes and reads the header at once (ReadHeader).
  explicit WavReader(std::vector<std::uint8_t> bytes);

  // Walks the chunks for "fmt " and "data"; logs when the RIFF or WAVE id is wrong. Chunk sizes
  // that claim more than the data holds are cut to what is there.
  void ReadHeader();
  // Whether the format can be read; the first check that fails logs its warning.
  bool Validate() const;
  // Reads view.GetNumFrames() frames from startFrame into channels 0 and 1 of the view (a mono
  // source into both), clearing what lies past the last frame. False (logged) when the format is
  // invalid, startFrame is negative or the data cannot be read.
  bool Read(std::int64_t startFrame, AudioBufferView view);

  std::uint16_t GetNumChannels() const { return channels_; }
  std::uint32_t GetSampleRate() const { return sampleRate_; }
  std::uint16_t GetBitsPerSample() const { return bitsPerSample_; }
  std::uint16_t GetBlockAlignment() const { return blockAlignment_; }
  std::uint32_t GetByteRate() const { return byteRate_; }
  std::uint32_t GetNumFrames() const { return numFrames_; }
  SampleType GetSampleType() const { return sampleType_; }

 private:
  enum class Format { kOther = 0, kPcm = 1, kFloat = 3 };

  // The input as a seekable stream over the bytes, with the good/end states of a C++ stream.
  class Stream {
   public:
    explicit Stream(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Good() const { return !end_ && !failed_; }
    bool AtEnd() const { return end_; }
    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return bytes_.size() - position_; }
    // Copies count bytes; fewer available puts the stream at its end and failed.
    bool ReadBytes(std::uint8_t* out, std::uint64_t count);
    bool ReadU16(std::uint16_t& value);
    bool ReadU32(std::uint32_t& value);
    // Moves on by count bytes, stopping at the end (then at its end, not failed).
    void Skip(std::uint64_t count);
    // Clears the end state; a position past the end fails the stream. Nothing on a failed stream.
    bool Seek(std::uint64_t position);

   private:
    const std::vector<std::uint8_t>& bytes_;
    std::uint64_t position_ = 0;
    bool end_ = false;
    bool failed_ = false;
  };

  bool ReadChunk();

  std::vector<std::uint8_t> bytes_;
  Stream stream_{bytes_};
  std::vector<std::uint8_t> buffer_;
  Format format_ = Format::kOther;
  SampleType sampleType_ = SampleType::kUnsupported;
  std::uint16_t channels_ = 0;
  std::uint16_t blockAlignment_ = 0;
  std::uint16_t bitsPerSample_ = 0;
  std::uint32_t byteRate_ = 0;
  std::uint32_t numFrames_ = 0;
  std::uint32_t sampleRate_ = 0;
  std::uint32_t dataOffset_ = 0;
  std::uint32_t dataSize_ = 0;
  std::uint64_t riffEnd_ = 0;
  std::int64_t currentFrame_ = -1;
};

}  // namespace corvane::audio
