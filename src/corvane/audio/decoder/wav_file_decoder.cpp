#include "corvane/audio/decoder/wav_file_decoder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/log/log.h"
#include "corvane/platform/file_open.h"

namespace corvane::audio {
namespace {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const platform::UniqueFile file(platform::OpenFileForReading(path));
  if (file == nullptr) {
    CORVANE_LOG(WARNING, log::Audio) << "Could not open '" << path << "': " << std::strerror(errno);
    return false;
  }
  // Room for the whole of a regular file at once, so that the bytes are not moved as they grow.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t block[65536];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    bytes.insert(bytes.end(), block, block + got);
    if (got < sizeof block) break;
  }
  if (std::ferror(file.get()) != 0) {
    CORVANE_LOG(WARNING, log::Audio) << "Could not read '" << path << "'.";
    return false;
  }
  return true;
}

}  // namespace

WavFileDecoder::WavFileDecoder(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return;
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
