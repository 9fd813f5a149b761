#include "corvane/audio/decoder/ogg_decoder.h"

// ov_open is all this file needs; the header's static callback tables would go unused.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <limits>

#include "corvane/log/log.h"
#include "corvane/platform/file_open.h"

namespace corvane::audio {
namespace {

// ov_read_float takes an int count; a longer request is served in pieces.
constexpr std::uint64_t kMaxFramesPerCall = 1 << 20;

void ClearFrom(float* const outputs[2], std::uint64_t first, std::uint64_t count) {
  for (int channel = 0; channel < 2; ++channel) {
    if (outputs[channel] != nullptr && first < count) {
      std::fill(outputs[channel] + first, outputs[channel] + count, 0.0f);
    }
  }
}

}  // namespace

void OGGDecoder::StreamCloser::operator()(OggVorbis_File* stream) const {
  ov_clear(stream);  // closes the file handle libvorbisfile was given
  delete stream;
}

OGGDecoder::OGGDecoder(const std::string& path) : OGGDecoder(platform::OpenFileForReading(path)) {}

OGGDecoder::OGGDecoder(std::FILE* file) {
  if (file == nullptr) return;
  auto* stream = new OggVorbis_File;
  if (ov_open(file, stream, nullptr, 0) != 0) {
    // A failed open leaves the handle with the caller.
    delete stream;
    std::fclose(file);
    return;
  }
  stream_.reset(stream);
  if (!ov_seekable(stream)) {
    stream_.reset();
    return;
  }
  totalFrames_ = std::max<ogg_int64_t>(ov_pcm_total(stream, -1), 0);
  if (const vorbis_info* info = ov_info(stream, -1)) {
    sampleRate_ = static_cast<double>(info->rate);
    nominalBitRate_ = static_cast<std::int32_t>(info->bitrate_nominal);
    channels_ = info->channels > 0 ? static_cast<std::uint32_t>(info->channels) : 0;
  }
}

OGGDecoder::~OGGDecoder() = default;

bool OGGDecoder::CheckValid(bool log) const {
  const char* reason = nullptr;
  if (stream_ == nullptr) {
    reason = "Unsupported file: Uninitialized decoder";
  } else if (totalFrames_ <= 0) {
    reason = "Unsupported file: Invalid length";
  } else if (sampleRate_ <= 0.0) {
    reason = "Unsupported file: Invalid sample rate";
  } else if (nominalBitRate_ == 0) {
    reason = "Unsupported file: Invalid bit rate";
  } else if (channels_ != 1 && channels_ != 2) {
    reason = "Unsupported file: Invalid channel count";
  } else if (sampleRate_ > kMaxSampleRate) {
    reason = "Unsupported file: Sample rate greater than 384kHz";
  } else if (totalFrames_ > std::numeric_limits<std::uint32_t>::max()) {
    // The length is reported in 32 bits; a longer stream would pass every check with a wrapped one.
    reason = "Unsupported file: More than 4294967295 samples";
  }
  if (reason == nullptr) return true;
  if (log) CORVANE_LOG(WARNING, log::Audio) << reason;
  return false;
}

bool OGGDecoder::IsValid() const { return CheckValid(true); }

bool OGGDecoder::Read(std::int64_t startFrame, AudioBufferView view) {
  if (!CheckValid(false)) return false;
  const std::uint64_t count = view.GetNumFrames();
  float* const outputs[2] = {view.GetNumChannels() > 0 ? view.GetChannel(0) : nullptr,
                             view.GetNumChannels() > 1 ? view.GetChannel(1) : nullptr};
  OggVorbis_File* stream = stream_.get();

  // Sequential reading goes on where the stream stands: a seek there would only cost time.
  if (ov_pcm_tell(stream) != startFrame) {
    const int result = ov_pcm_seek(stream, startFrame);
    if (result != 0) {
      CORVANE_LOG(WARNING, log::Audio) << "Failed to position the Ogg Vorbis stream at frame "
                                       << startFrame << " (error " << result << ")";
      ClearFrom(outputs, 0, count);
      return false;
    }
  }

  std::uint64_t got = 0;
  while (got < count) {
    float** pcm = nullptr;
    int link = 0;
    const int wanted = static_cast<int>(std::min(count - got, kMaxFramesPerCall));
    const long result = ov_read_float(stream, &pcm, wanted, &link);
    // 0 is the end of the stream; OV_HOLE, OV_EBADLINK and other errors end the request too.
    if (result <= 0) break;
    // The current link decides the layout: a chained stream may change its channel count.
    const vorbis_info* info = ov_info(stream, -1);
    if (info == nullptr || info->channels < 1) break;
    const std::uint64_t frames = static_cast<std::uint64_t>(result);
    const float* left = pcm[0];
    const float* right = info->channels > 1 ? pcm[1] : pcm[0];
    if (outputs[0] != nullptr) std::copy(left, left + frames, outputs[0] + got);
    if (outputs[1] != nullptr) std::copy(right, right + frames, outputs[1] + got);
    got += frames;
  }
  if (got >= count) return true;
  ClearFrom(outputs, got, count);
  return false;
}

std::uint32_t OGGDecoder::GetLengthInFrames() const {
  return static_cast<std::uint32_t>(totalFrames_);
}

std::int32_t OGGDecoder::GetBitRate() const { return nominalBitRate_; }

std::int32_t OGGDecoder::GetBitsPerSample() const {
  if (sampleRate_ <= 0.0) return 0;
  return static_cast<std::int32_t>(nominalBitRate_ / sampleRate_);
}

std::uint32_t OGGDecoder::GetNumChannels() const { return channels_; }

double OGGDecoder::GetSampleRate() const { return sampleRate_; }

}  // namespace corvane::audio
