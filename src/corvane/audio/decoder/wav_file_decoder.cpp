#include "corvane/audio/decoder/wav_file_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/log/log.h"
#include "corvane/platform/file_open.h"

namespace corvane::audio {
namespace {

// The header is checked in the first bytes of the file before the rest is read: 1 MiB holds the
// format chunk of every ordinary WAV file, after any chunks of tags before it.
constexpr std::size_t kHeaderBytes = std::size_t{1} << 20;

// Appends up to count bytes (to the end when count is 0); false, logged, when reading fails.
bool ReadInto(std::FILE* file, const std::string& path, std::size_t count,
              std::vector<std::uint8_t>& bytes) {
  std::uint8_t block[65536];
  for (std::size_t done = 0; count == 0 || done < count;) {
    const std::size_t want = count == 0 ? sizeof block : std::min(sizeof block, count - done);
    const std::size_t got = std::fread(block, 1, want, file);
    bytes.insert(bytes.end(), block, block + got);
    done += got;
    if (got < want) break;
  }
  if (std::ferror(file) != 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Could not read '" << path << "'.";
    return false;
  }
  return true;
}

bool HasRiffWaveIds(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

}  // namespace

WavFileDecoder::WavFileDecoder(const std::string& path) {
  const platform::UniqueFile file(platform::OpenFileForReading(path));
  if (file == nullptr) {
    CORVANE_LOG(WARNING, log::Audio) << "Could not open '" << path << "': " << std::strerror(errno);
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadInto(file.get(), path, kHeaderBytes, bytes)) return;
  if (bytes.size() == kHeaderBytes) {
    // A file that is no WAV file, or whose format the reader refuses, is not read any further.
    auto header = std::make_unique<WavReader>(bytes);
    const bool formatSeen = header->GetNumChannels() != 0 || header->GetSampleRate() != 0 ||
                            header->GetBitsPerSample() != 0;
    if ((formatSeen || !HasRiffWaveIds(bytes)) && !header->Validate()) {
      reader_ = std::move(header);
      return;
    }
    // The whole file in one allocation where its size is known.
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
      const long size = std::ftell(file.get());
      if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
      if (std::fseek(file.get(), static_cast<long>(kHeaderBytes), SEEK_SET) != 0) {
        CORVANE_LOG(WARNING, log::Audio) << "Could not read '" << path << "'.";
        return;
      }
    }
    if (!ReadInto(file.get(), path, 0, bytes)) return;
  }
  reader_ = std::make_unique<WavReader>(std::move(bytes));
  valid_ = reader_->Validate();
}

bool WavFileDecoder::Read(std::int64_t startFrame, AudioBufferView view) {
  if (!valid_) return false;
  return reader_->Read(startFrame, view);
}

std::uint32_t WavFileDecoder::GetLengthInFrames() const {
  return reader_ ? reader_->GetNumFrames() : 0;
}

std::int32_t WavFileDecoder::GetBitRate() const {
  return reader_ ? static_cast<std::int32_t>(reader_->GetBitsPerSample() * reader_->GetSampleRate())
                 : 0;
}

std::int32_t WavFileDecoder::GetBitsPerSample() const {
  return reader_ ? reader_->GetBitsPerSample() : 0;
}

std::uint32_t WavFileDecoder::GetNumChannels() const {
  return reader_ ? reader_->GetNumChannels() : 0;
}

double WavFileDecoder::GetSampleRate() const { return reader_ ? reader_->GetSampleRate() : 0.0; }

std::unique_ptr<AudioDecoder> CreateWavFileDecoder(const std::string& path) {
  if (GetLowerCaseExtension(path) != "wav") return nullptr;
  return std::make_unique<WavFileDecoder>(path);
}

}  // namespace corvane::audio
