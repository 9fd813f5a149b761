#include "corvane/engine/juce_decoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "corvane/log/log.h"

namespace corvane::quillfin::engine {
namespace {

// The framework asserts on relative paths: they are taken from the working folder first.
juce::File AbsoluteFile(const std::string& path) {
  const juce::String text = juce::String::fromUTF8(path.c_str());
  if (juce::File::isAbsolutePath(text)) return juce::File(text);
  return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

std::uint32_t LittleEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

// The framework's WAV reader allocates a "bext", "smpl", "inst" or "cue " chunk at the size its
// header claims, up to 4 GB, and writes into the block unchecked: such a claim beyond the file's
// end is refused before the reader sees it.
bool HasOversizedMetadataChunk(const juce::File& file) {
  std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
  char header[12];
  if (!in.read(header, sizeof header)) return false;
  if ((std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return false;
  const std::int64_t fileSize = file.getSize();
  for (std::int64_t position = 12; position + 8 <= fileSize;) {
    char chunk[8];
    in.seekg(position);
    if (!in.read(chunk, sizeof chunk)) return false;
    const std::int64_t length = LittleEndian32(chunk + 4);
    const std::int64_t left = fileSize - position - 8;
    for (const char* id : {"bext", "smpl", "inst", "INST", "cue "}) {
      if (std::memcmp(chunk, id, 4) == 0 && length > left) return true;
    }
    position += 8 + length + (length & 1);
  }
  return false;
}

std::unique_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file) {
  if (HasOversizedMetadataChunk(file)) return nullptr;
  juce::WavAudioFormat wav;
  juce::AiffAudioFormat aiff;
  juce::AudioFormat* const formats[] = {&wav, &aiff};
  for (juce::AudioFormat* format : formats) {
    if (!format->canHandleFile(file)) continue;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen()) continue;
    // The format deletes the stream when it cannot read it.
    juce::AudioFormatReader* reader = format->createReaderFor(stream.release(), true);
    if (reader != nullptr) return std::unique_ptr<juce::AudioFormatReader>(reader);
  }
  return nullptr;
}

}  // namespace

JuceDecoder::JuceDecoder(const std::string& path) {
  reader_ = OpenReader(AbsoluteFile(path));
  if (reader_ == nullptr) {
    CORVANE_LOG(WARNING, log::Engine) << "No audio format can read the file: " << path;
    return;
  }
  // A header may claim more frames than the interface's count holds (an RF64 file); cut short it
  // would pass every length check and play a wrong part of the file.
  const juce::int64 frames = reader_->lengthInSamples;
  if (frames < 0 || frames > std::numeric_limits<std::uint32_t>::max() ||
      reader_->numChannels == 0 || !(reader_->sampleRate > 0.0)) {
    CORVANE_LOG(WARNING, log::Engine)
        << "The audio file's header is out of range (" << frames << " frames, "
        << reader_->numChannels << " channels, " << reader_->sampleRate << " Hz): " << path;
    reader_.reset();
  }
}

JuceDecoder::~JuceDecoder() = default;

bool JuceDecoder::Read(std::int64_t startFrame, audio::AudioBufferView view) {
  if (reader_ == nullptr) return false;
  const int channels = static_cast<int>(std::min<std::uint64_t>(view.GetNumChannels(), 2));
  float* pointers[2] = {channels > 0 ? view.GetChannel(0) : nullptr,
                        channels > 1 ? view.GetChannel(1) : nullptr};
  std::uint64_t done = 0;
  const std::uint64_t frames = channels > 0 ? view.GetNumFrames() : 0;
  while (done < frames) {
    const int piece = static_cast<int>(
        std::min<std::uint64_t>(frames - done, std::numeric_limits<int>::max() / 2));
    float* offset[2] = {pointers[0] + done, pointers[1] != nullptr ? pointers[1] + done : nullptr};
    juce::AudioBuffer<float> buffer(offset, channels, piece);
    reader_->read(&buffer, 0, piece, startFrame + static_cast<std::int64_t>(done), true, true);
    done += static_cast<std::uint64_t>(piece);
  }
  view.SetSilentMask(0);
  return true;
}

// The queries answer 0 on an invalid decoder rather than reading through a null reader.
std::uint32_t JuceDecoder::GetLengthInFrames() const {
  return reader_ ? static_cast<std::uint32_t>(reader_->lengthInSamples) : 0;
}

std::int32_t JuceDecoder::GetBitRate() const {
  return reader_ ? static_cast<std::int32_t>(reader_->bitsPerSample * reader_->sampleRate) : 0;
}

std::int32_t JuceDecoder::GetBitsPerSample() const {
  return reader_ ? static_cast<std::int32_t>(reader_->bitsPerSample) : 0;
}

std::uint32_t JuceDecoder::GetNumChannels() const { return reader_ ? reader_->numChannels : 0; }

double JuceDecoder::GetSampleRate() const { return reader_ ? reader_->sampleRate : 0.0; }

std::unique_ptr<audio::AudioDecoder> CreateJuceDecoder(const std::string& path) {
  return std::make_unique<JuceDecoder>(path);
}

}  // namespace corvane::quillfin::engine
