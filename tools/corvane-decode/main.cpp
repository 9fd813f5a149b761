// corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE
// Reads FILE through the system's decoder choice in blocks and writes the two planar output
// channels to standard output as interleaved 32-bit float little-endian; one JSON line with the
// decoder's answers goes to standard error. Exit status: 0 valid and every Read succeeded, 2 not
// valid (or FILE cannot be opened), 3 some Read failed, 1 bad arguments.
#include <glog/logging.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/engine/juce_decoder.h"
#include "corvane/platform/file_open.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE";

// A whole argument of decimal digits, within [minimum, INT64_MAX].
bool ParseCount(const char* text, std::int64_t minimum, std::int64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < minimum) return false;
  value = parsed;
  return true;
}

void WriteInterleaved(const corvane::audio::AudioBufferView& view,
                      std::vector<float>& interleaved) {
  const std::uint64_t frames = view.GetNumFrames();
  interleaved.resize(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    interleaved[2 * k] = view.GetChannel(0)[k];
    interleaved[2 * k + 1] = view.GetChannel(1)[k];
  }
  std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), stdout);
}

// ".wav" files go to the own WAV reader; every other extension without an own decoder to the
// plug-in framework's readers.
std::unique_ptr<corvane::audio::AudioDecoder> CreateOtherFormatDecoder(const std::string& path) {
  if (corvane::audio::GetLowerCaseExtension(path) == "wav")
    return corvane::audio::CreateWavFileDecoder(path);
  return corvane::quillfin::engine::CreateJuceDecoder(path);
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_logtostderr = true;
  google::InitGoogleLogging(argv[0]);

  std::int64_t start = 0;
  std::int64_t frames = -1;
  std::int64_t block = 8192;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg == "--start") {
      ok = ParseCount(i + 1 < argc ? argv[++i] : nullptr, 0, start);
    } else if (arg == "--frames") {
      ok = ParseCount(i + 1 < argc ? argv[++i] : nullptr, 0, frames);
    } else if (arg == "--block") {
      ok = ParseCount(i + 1 < argc ? argv[++i] : nullptr, 1, block);
    } else if (path == nullptr && !(arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
      path = argv[i];
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "%s\n", kUsage);
      return 1;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }
  {
    const corvane::platform::UniqueFile file(corvane::platform::OpenFileForReading(path));
    if (file == nullptr) {
      std::fprintf(stderr, "corvane-decode: cannot open '%s': %s\n", path, std::strerror(errno));
      return 2;
    }
  }

  corvane::audio::SetFrameworkDecoderFactory(&CreateOtherFormatDecoder);
  const std::unique_ptr<corvane::audio::AudioDecoder> decoder = corvane::audio::CreateDecoder(path);
  const bool valid = decoder != nullptr && decoder->IsValid();

  int readFailures = 0;
  if (valid) {
    const std::int64_t length = decoder->GetLengthInFrames();
    if (frames < 0) frames = start < length ? length - start : 0;
    const std::uint64_t blockFrames = static_cast<std::uint64_t>(block);
    corvane::audio::AudioBuffer buffer(
        2, std::min<std::uint64_t>(blockFrames, static_cast<std::uint64_t>(frames)));
    std::vector<float> interleaved;
    for (std::int64_t done = 0; done < frames;) {
      const std::int64_t count = std::min<std::int64_t>(block, frames - done);
      const auto view = corvane::audio::AudioBufferView::FrameRange(
          corvane::audio::AudioBufferView(buffer), 0, static_cast<std::uint64_t>(count));
      if (!decoder->Read(start + done, view)) ++readFailures;
      WriteInterleaved(view, interleaved);
      done += count;
    }
    std::fflush(stdout);
  }

  std::ostringstream json;
  json.imbue(std::locale::classic());
  json.precision(17);
  // The decoder's own answers, also when it found the file invalid.
  const corvane::audio::AudioDecoder* d = decoder.get();
  json << "{\"valid\": " << (valid ? "true" : "false")
       << ", \"frames\": " << (d != nullptr ? d->GetLengthInFrames() : 0u)
       << ", \"rate\": " << (d != nullptr ? d->GetSampleRate() : 0.0)
       << ", \"channels\": " << (d != nullptr ? d->GetNumChannels() : 0u)
       << ", \"bits_per_sample\": " << (d != nullptr ? d->GetBitsPerSample() : 0)
       << ", \"bit_rate\": " << (d != nullptr ? d->GetBitRate() : 0)
       << ", \"read_failures\": " << readFailures << "}";
  std::fprintf(stderr, "%s\n", json.str().c_str());
  if (!valid) return 2;
  return readFailures == 0 ? 0 : 3;
}
