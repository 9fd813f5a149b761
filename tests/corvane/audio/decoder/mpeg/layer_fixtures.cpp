/*
 * Makes test audio with sox, decodes files with the project's decoder, mpg123 and ffmpeg, and
 * measures the difference; a bit writer and a header builder serve frames put together by hand.
 * All three decode paths end in interleaved stereo floats, so Measure can compare them index by
 * index. The reference tools write raw floats next to the input file, which are loaded and, for
 * mono, doubled. Calls to BitWriter::Put must follow stream order, with Finish padding the result
 * to the frame size.
 */
#include "layer_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {
namespace {

std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = corvane::test::ReadFile(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The references write a single-channel stream as one channel.
std::vector<float> Widen(std::vector<float> samples, int channels) {
  // A count other than 2 is treated as one channel, and each sample is doubled: a, b becomes a, a,
  // b, b. This matches the two channels DecodeOurs always writes.
  if (channels == 2) return samples;
  std::vector<float> stereo(samples.size() * 2);
  for (std::size_t k = 0; k < samples.size(); ++k) stereo[2 * k] = stereo[2 * k + 1] = samples[k];
  return stereo;
}

int ChannelsOf(const std::string& path) {
  const std::string out = path + ".channels";
  corvane::test::Run(
      "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " +
      Quoted(path) + " > " + Quoted(out));
  // atoi stops at the line end after the number; output without a number gives 0.
  return std::atoi(corvane::test::ReadFile(out).c_str());
}

}  // namespace

// The -R option fixes sox's random seed, so the pink noise is the same in each run.
std::string MakeSource(const std::string& folder, const std::string& name, int rate, int channels) {
  const std::string path = folder + "/" + name;
  MustRun("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
          Quoted(path) + " synth 2 sine 440 sine 660 synth 2 pinknoise mix gain -6 2>/dev/null");
  return path;
}

std::vector<float> DecodeOurs(const std::string& path) {
  const std::unique_ptr<AudioDecoder> decoder = CreateDecoder(path);
  std::vector<float> samples;
  // Records a failure and returns no samples, so the calling test goes on with an empty vector.
  if (decoder == nullptr || !decoder->IsValid()) {
    ADD_FAILURE() << "no valid decoder for " << path;
    return samples;
  }
  const std::uint64_t length = decoder->GetLengthInFrames();
  AudioBuffer buffer(2, 8192);
  for (std::uint64_t start = 0; start < length; start += 8192) {
    // The last block is cut to what is left: 20000 frames are read as 8192, 8192 and 3616. The
    // view is narrowed to the same count, so no read asks for frames past the end.
    const std::uint64_t count = std::min<std::uint64_t>(8192, length - start);
    const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
    EXPECT_TRUE(decoder->Read(static_cast<std::int64_t>(start), view)) << start;
    for (std::uint64_t k = 0; k < count; ++k) {
      // Left, then right, so frame k lands at 2k and 2k + 1 as in the reference output.
      samples.push_back(view.GetChannel(0)[k]);
      samples.push_back(view.GetChannel(1)[k]);
    }
  }
  return samples;
}

std::vector<float> DecodeMpg123(const std::string& path) {
  const std::string out = path + ".mpg123.f32";
  MustRun("mpg123 -q --no-gapless -e f32 -s " + Quoted(path) + " > " + Quoted(out) +
          " 2>/dev/null");
  return Widen(ReadFloats(out), ChannelsOf(path));
}

std::vector<float> DecodeFfmpeg(const std::string& path, const std::string& codec) {
  const std::string out = path + ".ffmpeg.f32";
  // Placed before -i, the codec option chooses the decoder for the input, not an encoder.
  MustRun("ffmpeg -v error -y -c:a " + codec + " -i " + Quoted(path) + " -f f32le " + Quoted(out));
  return Widen(ReadFloats(out), ChannelsOf(path));
}

bool Accuracy::Within() const {
  return rms < std::ldexp(1.0, -15) / std::sqrt(12.0) && maximum <= std::ldexp(1.0, -14);
}

Accuracy Measure(const std::vector<float>& ours, const std::vector<float>& reference,
                 std::size_t first, std::size_t end) {
  Accuracy accuracy;
  // An end past either vector is cut back, so a very large value means up to the shorter one. Both
  // limits count interleaved samples, not frames: frame 1152 starts at 2304.
  end = std::min({end, ours.size(), reference.size()});
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = first; i < end; ++i) {
    if (std::fabs(reference[i]) >= 0.999f) continue;
    // Widened before subtracting, so the small difference isn't rounded to float.
    const double difference = static_cast<double>(ours[i]) - reference[i];
    sum += difference * difference;
    accuracy.maximum = std::max(accuracy.maximum, std::fabs(difference));
    ++count;
  }
  accuracy.rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
  return accuracy;
}

// Writes the lowest `bits` bits of value, highest first, and ignores those above. Put(5, 3) on an
// empty writer leaves 1010 0000, which is 0xa0.
void BitWriter::Put(std::uint32_t value, int bits) {
  for (int bit = bits - 1; bit >= 0; --bit) {
    // A new zero byte is needed before its first bit, since the next line only sets ones.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> bit) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
}

std::vector<std::uint8_t> BitWriter::Finish(std::size_t bytes) {
  EXPECT_LE(bytes_.size(), bytes) << "frame content too long";
  std::vector<std::uint8_t> frame = bytes_;
  // Pads with zeros; content that is too long has already failed the check above and is cut here.
  frame.resize(bytes, 0);
  return frame;
}

std::uint32_t HeaderWord(int layer, int bitRateIndex, int sampleRateIndex, int mode,
                         int modeExtension, bool crc, int padding) {
  return 0xfff00000u | (1u << 19) | (static_cast<std::uint32_t>(4 - layer) << 17) |
         (crc ? 0u : 1u << 16) | (static_cast<std::uint32_t>(bitRateIndex) << 12) |
         (static_cast<std::uint32_t>(sampleRateIndex) << 10) |
         (static_cast<std::uint32_t>(padding) << 9) | (static_cast<std::uint32_t>(mode) << 6) |
         (static_cast<std::uint32_t>(modeExtension) << 4);
}

}  // namespace corvane::audio::mp3::test
