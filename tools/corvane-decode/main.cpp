// corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE
// Reads FILE through the system's decoder choice in blocks and writes the two planar output
// channels to standard output as interleaved 32-bit float little-endian; one JSON line with the
// decoder's answers goes to standard error. Exit status: 0 valid and every Read succeeded, 2 not
// valid (or FILE cannot be opened), 3 some Read failed, 1 bad arguments or the samples could not
// be written.
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/driver.h"
#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/engine/juce_decoder.h"
#include "corvane/platform/file_open.h"

namespace {

constexpr const char* kUsage =
    "usage: corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE";
constexpr const char* kHelp =
    "Decodes FILE as the system does and writes its two output channels to standard output as\n"
    "interleaved 32-bit float little-endian samples; one JSON line with the decoder's answers "
    "goes\n"
    "to standard error.\n"
    "  --start FRAME   the first frame (default 0)\n"
    "  --frames N      how many frames (default: to the end)\n"
    "  --block FRAMES  frames per Read, 1 to 16777216 (default 8192)\n"
    "Exit status: 0 decoded, 1 bad arguments or the samples could not be written, 2 FILE does not\n"
    "decode, 3 some Read failed.\n";
constexpr std::int64_t kMaxBlock = std::int64_t{1} << 24;

void Interleave(const corvane::audio::AudioBufferView& view, std::vector<float>& interleaved) {
  const std::uint64_t frames = view.GetNumFrames();
  interleaved.resize(frames * 2);
  for (std::uint64_t k = 0; k < frames; ++k) {
    interleaved[2 * k] = view.GetChannel(0)[k];
    interleaved[2 * k + 1] = view.GetChannel(1)[k];
  }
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
  using corvane::tools::ParseWhole;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  std::int64_t start = 0;
  std::int64_t frames = -1;
  std::int64_t block = 8192;
  corvane::tools::CommandLine line("corvane-decode", kUsage, kHelp);
  line.AddOption("--start", [&](const char* v) { return ParseWhole(v, 0, kMax, start); });
  line.AddOption("--frames", [&](const char* v) { return ParseWhole(v, 0, kMax, frames); });
  line.AddOption("--block", [&](const char* v) { return ParseWhole(v, 1, kMaxBlock, block); });
  int status = 0;
  if (!line.Parse(argc, argv, 1, 1, status)) return status;
  const std::string& path = line.Positionals()[0];
  // Frame indices are signed 64-bit: the end of the frames asked for must be one.
  if (frames > 0 && start > kMax - frames) {
    return line.Fail(1, "--start " + std::to_string(start) + " plus --frames " +
                            std::to_string(frames) + " is more than " + std::to_string(kMax));
  }
  {
    const corvane::platform::UniqueFile file(corvane::platform::OpenFileForReading(path));
    if (file == nullptr) {
      return line.Fail(2, "cannot open '" + path + "': " + std::strerror(errno));
    }
  }

  corvane::audio::SetFrameworkDecoderFactory(&CreateOtherFormatDecoder);
  const std::unique_ptr<corvane::audio::AudioDecoder> decoder = corvane::audio::CreateDecoder(path);
  const bool valid = decoder != nullptr && decoder->IsValid();

  int readFailures = 0;
  if (valid) {
    const std::int64_t length = decoder->GetLengthInFrames();
    if (frames < 0) frames = start < length ? length - start : 0;
    corvane::audio::AudioBuffer buffer(2, static_cast<std::uint64_t>(std::min(block, frames)));
    std::vector<float> interleaved;
    corvane::tools::Output output;
    for (std::int64_t done = 0; done < frames;) {
      const std::int64_t count = std::min(block, frames - done);
      const auto view = corvane::audio::AudioBufferView::FrameRange(
          corvane::audio::AudioBufferView(buffer), 0, static_cast<std::uint64_t>(count));
      if (!decoder->Read(start + done, view)) ++readFailures;
      Interleave(view, interleaved);
      if (!output.Write(interleaved.data(), interleaved.size() * sizeof(float))) break;
      done += count;
    }
    if (!output.Finish()) {
      return line.Fail(1, "cannot write the samples to standard output: " + output.Reason());
    }
  }

  // The decoder's own answers, also when it found the file invalid.
  const corvane::audio::AudioDecoder* d = decoder.get();
  std::string json = "{\"valid\": ";
  json += valid ? "true" : "false";
  json += ", \"frames\": " + std::to_string(d != nullptr ? d->GetLengthInFrames() : 0u);
  json += ", \"rate\": " + corvane::tools::JsonNumber(d != nullptr ? d->GetSampleRate() : 0.0);
  json += ", \"channels\": " + std::to_string(d != nullptr ? d->GetNumChannels() : 0u);
  json += ", \"bits_per_sample\": " + std::to_string(d != nullptr ? d->GetBitsPerSample() : 0);
  json += ", \"bit_rate\": " + std::to_string(d != nullptr ? d->GetBitRate() : 0);
  json += ", \"read_failures\": " + std::to_string(readFailures) + "}";
  std::fprintf(stderr, "%s\n", json.c_str());
  if (!valid) return 2;
  return readFailures == 0 ? 0 : 3;
}
