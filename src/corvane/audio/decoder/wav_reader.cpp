#include "corvane/audio/decoder/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corvane/log/log.h"

namespace corvane::audio {
namespace {

constexpr std::uint32_t kMaxSampleRate = 96000;
constexpr std::uint16_t kExtensibleFormatTag = 0xFFFE;

std::int32_t Signed16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

std::int32_t Signed24(const std::uint8_t* p) {
  const std::uint32_t raw = p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
  return static_cast<std::int32_t>(raw << 8) >> 8;
}

float ToFloat(const std::uint8_t* p, WavReader::SampleType type) {
  switch (type) {
    case WavReader::SampleType::kPcm8:
      // 127, not 128: the byte 255 is +1 and the byte 0 is -128/127.
      return static_cast<float>(static_cast<int>(p[0]) - 128) / 127.0f;
    case WavReader::SampleType::kPcm16:
      return static_cast<float>(Signed16(p)) / 32768.0f;
    case WavReader::SampleType::kPcm24:
      return static_cast<float>(Signed24(p)) / 8388607.0f;
    case WavReader::SampleType::kFloat32: {
      float value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
    case WavReader::SampleType::kFloat64: {
      double value;
      std::memcpy(&value, p, sizeof value);
      return static_cast<float>(value);
    }
    case WavReader::SampleType::kUnsupported:
      break;
  }
  return 0.0f;
}

}  // namespace

bool WavReader::Stream::ReadBytes(std::uint8_t* out, std::uint64_t count) {
  if (!Good()) {
    failed_ = true;
    return false;
  }
  const std::uint64_t available = std::min(count, Remaining());
  if (available != 0) std::memcpy(out, bytes_.data() + position_, available);
  position_ += available;
  if (available < count) {
    end_ = true;
    failed_ = true;
    return false;
  }
  return true;
}

bool WavReader::Stream::ReadU16(std::uint16_t& value) {
  std::uint8_t b[2];
  if (!ReadBytes(b, 2)) return false;
  value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool WavReader::Stream::ReadU32(std::uint32_t& value) {
  std::uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  value = b[0] | (b[1] << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  return true;
}

void WavReader::Stream::Skip(std::uint64_t count) {
  if (!Good()) return;
  if (count >= Remaining()) {
    // Like a stream's ignore: reaching the end stops it there, at its end but not failed.
    if (count > Remaining()) end_ = true;
    position_ = bytes_.size();
    return;
  }
  position_ += count;
}

bool WavReader::Stream::Seek(std::uint64_t position) {
  end_ = false;
  if (failed_) return false;
  if (position > bytes_.size()) {
    failed_ = true;
    return false;
  }
  position_ = position;
  return true;
}

WavReader::WavReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) { ReadHeader(); }

void WavReader::ReadHeader() {
  if (!stream_.Good()) return;
  const std::uint64_t start = stream_.Position();
  stream_.Seek(0);
  std::uint8_t id[4] = {};
  stream_.ReadBytes(id, 4);
  if (std::memcmp(id, "RIFF", 4) != 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Unsupported file : This file has invalid RIFF ID";
  }
  std::uint32_t riffSize = 0;
  stream_.ReadU32(riffSize);
  riffEnd_ = std::uint64_t{riffSize} + 4;
  std::uint8_t wave[4] = {};
  stream_.ReadBytes(wave, 4);
  if (std::memcmp(wave, "WAVE", 4) != 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Unsupported file : This file has invalid WAVE ID";
  }
  while (ReadChunk()) {
  }
  // Counted once the walk is over, so that a "data" chunk met before "fmt " is counted with the
  // block alignment that follows it instead of playing as silence.
  numFrames_ = blockAlignment_ != 0 ? dataSize_ / blockAlignment_ : 0;
  const unsigned bytesPerSample = bitsPerSample_ / 8;
  switch (format_) {
    case Format::kPcm:
      if (bytesPerSample == 1) sampleType_ = SampleType::kPcm8;
      if (bytesPerSample == 2) sampleType_ = SampleType::kPcm16;
      if (bytesPerSample == 3) sampleType_ = SampleType::kPcm24;
      break;
    case Format::kFloat:
      if (bytesPerSample == 4) sampleType_ = SampleType::kFloat32;
      if (bytesPerSample == 8) sampleType_ = SampleType::kFloat64;
      break;
    case Format::kOther:
      sampleType_ = SampleType::kUnsupported;
      break;
  }
  stream_.Seek(start);
}

bool WavReader::ReadChunk() {
  std::uint64_t p = stream_.Position();
  if (p % 2 == 1 && stream_.Remaining() > 0) {
    // A zero pad byte after an odd-sized chunk is skipped; anything else starts the next chunk.
    std::uint8_t pad = 0;
    if (stream_.ReadBytes(&pad, 1) && pad != 0) stream_.Seek(p);
    p = stream_.Position();
  }
  // A RIFF size larger than the data ends the walk where the data ends, not in a failed stream.
  if (stream_.Remaining() < 8) return false;
  std::uint8_t id[4] = {};
  std::uint32_t size = 0;
  stream_.ReadBytes(id, 4);
  stream_.ReadU32(size);
  if (!stream_.Good()) return false;

  if (std::memcmp(id, "fmt ", 4) == 0) {
    std::uint16_t tag = 0;
    std::uint32_t sampleRate = 0;
    stream_.ReadU16(tag);
    stream_.ReadU16(channels_);
    stream_.ReadU32(sampleRate);
    stream_.ReadU32(byteRate_);
    stream_.ReadU16(blockAlignment_);
    stream_.ReadU16(bitsPerSample_);
    sampleRate_ = sampleRate;
    std::uint32_t consumed = 16;
    if (tag == kExtensibleFormatTag && size >= 40) {
      // The extensible layout (sox writes it for more than 16 bits): the format code is the
      // first two bytes of the sub-format GUID, after the extension size, the valid bits and the
      // channel mask.
      std::uint8_t extension[8] = {};
      stream_.ReadBytes(extension, sizeof extension);
      stream_.ReadU16(tag);
      consumed += sizeof extension + 2;
    }
    format_ = tag == 1 ? Format::kPcm : tag == 3 ? Format::kFloat : Format::kOther;
    if (blockAlignment_ == 0) {
      blockAlignment_ = static_cast<std::uint16_t>(bitsPerSample_ / 8 * channels_);
    }
    if (size > consumed) stream_.Skip(size - consumed);
  } else if (std::memcmp(id, "data", 4) == 0) {
    // The size is only a claim: never more than the bytes that follow.
    dataSize_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, stream_.Remaining()));
    dataOffset_ = static_cast<std::uint32_t>(stream_.Position());
    stream_.Skip(size);
  } else {
    stream_.Skip(size);
  }
  return !stream_.AtEnd() && stream_.Good() && stream_.Position() < riffEnd_ &&
         stream_.Position() != p;
}

bool WavReader::Validate() const {
  const char* warning = nullptr;
  if (!stream_.Good()) {
    warning = "Unsupported file: Invalid file stream";
  } else if (channels_ == 0) {
    warning = "Unsupported file: Invalid channel count";
  } else if (sampleRate_ == 0) {
    warning = "Unsupported file: Sample rate invalid";
  } else if (sampleRate_ > kMaxSampleRate) {
    warning = "Unsupported file: Sample rate greater than 96kHz";
  } else if (bitsPerSample_ == 0) {
    warning = "Unsupported file: Bits per sample invalid";
  } else if (blockAlignment_ == 0) {
    warning = "Unsupported file: Block alignment invalid";
  } else if (blockAlignment_ != bitsPerSample_ / 8 * channels_) {
    warning = "Unsupported file: Block alignment mismatch";
  } else if (format_ == Format::kPcm && bitsPerSample_ != 8 && bitsPerSample_ != 16 &&
             bitsPerSample_ != 24) {
    warning = "Unsupported file: PCM data must be 8, 16, or 24 bits per sample";
  } else if (format_ == Format::kFloat && bitsPerSample_ != 32 && bitsPerSample_ != 64) {
    warning = "Unsupported file: Floating-point data must be 32 or 64 bits per sample";
  } else if (format_ == Format::kOther) {
    warning = "Unsupported file: Only PCM or floating-point formats supported";
  }
  if (warning == nullptr) return true;
  CORVANE_LOG(WARNING, log::Audio) << warning;
  return false;
}

bool WavReader::Read(std::int64_t startFrame, AudioBufferView view) {
  if (!Validate()) {
    CORVANE_LOG(WARNING, log::Audio) << "Failed to read wav, invalid file format.";
    return false;
  }
  if (startFrame < 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Failed to read wav, invalid sample position.";
    return false;
  }
  const std::uint64_t start = static_cast<std::uint64_t>(startFrame);
  if (start >= numFrames_) {
    // Nothing of the file lies there: silence, without touching the stream.
    view.Clear();
    return true;
  }
  if (startFrame != currentFrame_) {
    if (!stream_.Seek(dataOffset_ + start * blockAlignment_)) {
      CORVANE_LOG(WARNING, log::Audio) << "Failed to read wav, stream error.";
      return false;
    }
    currentFrame_ = startFrame;
  }
  const std::uint64_t frames = std::min<std::uint64_t>(numFrames_ - start, view.GetNumFrames());
  const std::uint64_t bytes = frames * blockAlignment_;
  if (buffer_.size() < bytes) buffer_.resize(bytes);
  if (!stream_.ReadBytes(buffer_.data(), bytes)) {
    CORVANE_LOG(WARNING, log::Audio) << "Failed to read wav, stream error.";
    return false;
  }

  // The view's channel count is not asked for the two outputs, but a missing channel is never
  // written through.
  float* left = view.GetNumChannels() > 0 ? view.GetChannel(0) : nullptr;
  float* right = view.GetNumChannels() > 1 ? view.GetChannel(1) : nullptr;
  const unsigned sampleSize = bitsPerSample_ / 8;
  if (sampleType_ == SampleType::kPcm16 && channels_ == 2 && blockAlignment_ == 4 &&
      left != nullptr && right != nullptr) {
    // The common case in a loop of its own: the same conversion as ToFloat, without its switch.
    const std::uint8_t* frame = buffer_.data();
    for (std::uint64_t k = 0; k < frames; ++k, frame += 4) {
      left[k] = static_cast<float>(Signed16(frame)) / 32768.0f;
      right[k] = static_cast<float>(Signed16(frame + 2)) / 32768.0f;
    }
  } else {
    for (std::uint64_t k = 0; k < frames; ++k) {
      const std::uint8_t* frame = buffer_.data() + k * blockAlignment_;
      const float first = ToFloat(frame, sampleType_);
      const float second = channels_ > 1 ? ToFloat(frame + sampleSize, sampleType_) : first;
      if (left != nullptr) left[k] = first;
      if (right != nullptr) right[k] = second;
    }
  }
  if (frames < view.GetNumFrames()) view.Clear(frames, view.GetNumFrames() - frames);
  currentFrame_ += static_cast<std::int64_t>(frames);
  return true;
}

}  // namespace corvane::audio
