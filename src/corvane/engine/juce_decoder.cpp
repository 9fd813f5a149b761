#include "corvane/engine/juce_decoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>

#include "corvane/log/log.h"

namespace corvane::quillfin::engine {
namespace {

// Far above any rate a file of this system has; a header beyond it is damaged.
constexpr double kMaxSampleRate = 1536000.0;

// The framework asserts on relative paths: they are taken from the working folder first.
juce::File AbsoluteFile(const std::string& path) {
  const juce::String text = juce::String::fromUTF8(path.c_str());
  if (juce::File::isAbsolutePath(text)) return juce::File(text);
  return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

std::uint32_t Read32(const char* bytes, bool bigEndian) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  if (bigEndian)
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

bool IsOneOf(const char* id, std::initializer_list<const char*> ids) {
  for (const char* candidate : ids)
    if (std::memcmp(id, candidate, 4) == 0) return true;
  return false;
}

// The framework's readers trust the metadata chunks of a file: the WAV reader allocates a "bext",
// "smpl", "inst" or "cue " chunk at the size it claims (up to 4 GB) and writes into the block
// unchecked, and walks a "LIST" chunk until its claimed end, which past the file's end it never
// reaches; the AIFF reader reads as many "MARK" cues and "COMT" notes as their 16-bit counts claim,
// past the chunk and the file, into a table that grows by the square of them. Such a file is
// refused before a reader sees it.
bool HasImplausibleMetadataChunk(const juce::File& file) {
  std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
  char header[12];
  if (!in.read(header, sizeof header)) return false;
  const bool riff = (std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0) &&
                    std::memcmp(header + 8, "WAVE", 4) == 0;
  const bool aiff =
      std::memcmp(header, "FORM", 4) == 0 &&
      (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
  if (!riff && !aiff) return false;
  const std::int64_t fileSize = file.getSize();
  for (std::int64_t position = 12; position + 8 <= fileSize;) {
    char chunk[10];
    in.seekg(position);
    if (!in.read(chunk, 8)) return false;
    const std::int64_t length = Read32(chunk + 4, aiff);
    const std::int64_t left = fileSize - position - 8;
    if (riff && IsOneOf(chunk, {"bext", "smpl", "inst", "INST", "cue ", "LIST", "axml", "iXML"}) &&
        length > left)
      return true;
    if (aiff && IsOneOf(chunk, {"MARK", "COMT", "INST", "inst", "APPL", "NAME", "AUTH", "ANNO"})) {
      if (length > left) return true;
      if (IsOneOf(chunk, {"MARK", "COMT"})) {
        // Every cue or note takes at least 8 bytes after the 2-byte count.
        if (length < 2 || !in.read(chunk + 8, 2)) return true;
        const auto* b = reinterpret_cast<const unsigned char*>(chunk + 8);
        const std::int64_t count = std::int64_t{b[0]} << 8 | b[1];
        if (count * 8 > length - 2) return true;
      }
    }
    position += 8 + length + (length & 1);
  }
  return false;
}

// The readers convert 8-, 16-, 24- and 32-bit samples only; for any other size they leave the
// caller's block as it was, which would play as noise.
bool IsDecodedSampleSize(unsigned int bitsPerSample) {
  return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

std::unique_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file) {
  if (HasImplausibleMetadataChunk(file)) return nullptr;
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
  // The readers also loop for ever on a frame wider than their 5,760-byte work buffer.
  const juce::int64 frames = reader_->lengthInSamples;
  if (frames < 0 || frames > std::numeric_limits<std::uint32_t>::max() ||
      reader_->numChannels == 0 || reader_->numChannels > audio::AudioBufferView::kMaxChannels ||
      !IsDecodedSampleSize(reader_->bitsPerSample) ||
      !(reader_->sampleRate > 0.0 && reader_->sampleRate <= kMaxSampleRate)) {
    CORVANE_LOG(WARNING, log::Engine)
        << "The audio file's header is out of range (" << frames << " frames, "
        << reader_->numChannels << " channels, " << reader_->bitsPerSample << " bits, "
        << reader_->sampleRate << " Hz): " << path;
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
