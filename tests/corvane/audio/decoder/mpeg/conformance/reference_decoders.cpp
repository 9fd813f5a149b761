/*
 * Runs mpg123 and ffmpeg through the shell, loads their raw float output and measures how far two
 * decodes lie apart. Both decode functions go through Run, which turns a failed command into an
 * empty result with 0 channels. Both measuring functions feed sample pairs to a Sum, whose Result
 * is the Accuracy that Passes judges. The output names in the directory are fixed, so each decode
 * replaces the previous file of the same decoder; the samples are in memory by then.
 */
#include "reference_decoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvane::audio::mp3::test {
namespace {

// Takes the bytes in the machine's own float format. Trailing bytes that don't fill a float are
// dropped, so 10 bytes give 2 samples, and a file that can't be opened gives none.
std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

ReferenceDecode Run(const std::string& command, const std::string& out, int channels) {
  ReferenceDecode decode;
  // Leaves channels at 0, which Measure tests before it divides by it.
  if (corvane::test::Run(command) != 0) return decode;
  decode.samples = ReadFloats(out);
  decode.channels = channels;
  return decode;
}

}  // namespace

ReferenceDecode DecodeWithMpg123(const corvane::test::TempDir& dir, const std::string& path,
                                 int channels) {
  const std::string out = dir / "mpg123.f32";
  return Run("mpg123 -q --no-gapless -e f32 -s '" + path + "' > '" + out + "' 2>/dev/null", out,
             channels);
}

ReferenceDecode DecodeWithFfmpeg(const corvane::test::TempDir& dir, const std::string& path,
                                 int channels) {
  const std::string out = dir / "ffmpeg.f32";
  // The -y option lets ffmpeg replace the file of an earlier call without asking.
  return Run("ffmpeg -v quiet -y -flags2 +skip_manual -c:a mp3float -i '" + path + "' -f f32le '" +
                 out + "'",
             out, channels);
}

bool Accuracy::Passes() const {
  // Without the count test, a comparison of nothing would pass with its zeros. The limits are
  // about 8.8e-6 for the RMS and 6.1e-5 for the largest difference.
  return compared > 0 && rms < std::pow(2.0, -15) / std::sqrt(12.0) &&
         maximum <= std::pow(2.0, -14);
}

std::string Describe(const Accuracy& accuracy) {
  std::ostringstream text;
  text << "rms " << accuracy.rms << " (bound " << std::pow(2.0, -15) / std::sqrt(12.0) << "), max "
       << accuracy.maximum << " (bound " << std::pow(2.0, -14) << ") over " << accuracy.compared
       << " samples";
  return text.str();
}

namespace {

struct Sum {
  double squares = 0.0;
  double maximum = 0.0;
  std::size_t count = 0;
  void Add(double ours, double reference) {
    // Left out of the count as well, so skipped samples don't dilute the RMS.
    if (std::fabs(reference) >= 0.999) return;
    const double difference = ours - reference;
    squares += difference * difference;
    maximum = std::max(maximum, std::fabs(difference));
    ++count;
  }
  Accuracy Result() const {
    Accuracy accuracy;
    accuracy.compared = count;
    accuracy.maximum = maximum;
    // An empty sum gives 0 here instead of the NaN of 0/0.
    accuracy.rms = count == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(count));
    return accuracy;
  }
};

}  // namespace

Accuracy Measure(const std::vector<float>& ours, std::size_t offset,
                 const ReferenceDecode& reference, int channel) {
  Sum sum;
  if (reference.channels <= 0) return sum.Result();
  const std::size_t frames =
      reference.samples.size() / static_cast<std::size_t>(reference.channels);
  const int referenceChannel = reference.channels == 1 ? 0 : channel;
  // Reference frame 0 is paired with our frame `offset`, and the loop ends with the shorter side.
  for (std::size_t k = 0; k < frames && offset + k < ours.size(); ++k) {
    // With two channels, frame 5 of channel 1 is sample 5 * 2 + 1 = 11.
    sum.Add(ours[offset + k], reference.samples[k * static_cast<std::size_t>(reference.channels) +
                                                static_cast<std::size_t>(referenceChannel)]);
  }
  return sum.Result();
}

Accuracy MeasureReferences(const ReferenceDecode& a, const ReferenceDecode& b) {
  Sum sum;
  const std::size_t n = std::min(a.samples.size(), b.samples.size());
  for (std::size_t k = 0; k < n; ++k) sum.Add(a.samples[k], b.samples[k]);
  return sum.Result();
}

}  // namespace corvane::audio::mp3::test
