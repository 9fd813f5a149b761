// The decode driver plays MP3 files: its output is our decoder's, within the full-accuracy bound
// of mpg123, and a file that is no MPEG audio is reported invalid.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/audio/decoder/mp3_decoder.h"
#include "mpeg_fixtures.h"
#include "reference_decoders.h"
#include "support/command_run.h"

namespace corvane::audio::mp3::test {
namespace {

// Everything a test can observe of one driver process: its exit status, the floats from its
// standard output and the report that ends its error output.
struct DriverRun {
  int status = 0;
  std::vector<float> samples;
  std::string json;  // the last line
};

DriverRun RunDriver(const corvane::test::TempDir& dir, const std::string& path) {
  const corvane::test::CommandRun run =
      corvane::test::RunCommand(dir, corvane::test::Quoted(CORVANE_DECODE_TOOL) + " --block 3000 " +
                                         corvane::test::Quoted(path));
  return {run.status, run.OutFloats(), run.LastErrLine()};
}

// The same file goes through the driver process, the decoder in this process and mpg123.
TEST(MpegDecodeDriverTest, PlaysMp3Files) {
  corvane::test::TempDir dir;
  const std::string wav = MakeWav(dir, "s.wav", 44100, 1, 1.0);
  const std::string path = Lame(dir, wav, "-t -b 96", "song.mp3");
  ASSERT_FALSE(path.empty());
  const DriverRun run = RunDriver(dir, path);
  EXPECT_EQ(run.status, 0);
  MP3Decoder decoder(path);
  const std::uint32_t frames = decoder.GetLengthInFrames();
  // The expected frame count comes from the decoder in this process, so the driver must report the
  // same length as the library.
  EXPECT_EQ(run.json,
            "{\"valid\": true, \"frames\": " + std::to_string(frames) +
                ", \"rate\": 44100, \"channels\": 1, \"bits_per_sample\": 2, \"bit_rate\": 96000, "
                "\"read_failures\": 0}");
  // The song is mono, yet the driver writes two interleaved samples per frame. Both must be equal,
  // so comparing the left one with the single mpg123 channel covers the output.
  ASSERT_EQ(run.samples.size(), std::size_t{frames} * 2);
  std::vector<float> left(frames);
  for (std::uint32_t k = 0; k < frames; ++k) {
    left[k] = run.samples[2 * k];
    ASSERT_EQ(run.samples[2 * k], run.samples[2 * k + 1]);
  }
  const ReferenceDecode mpg123 = DecodeWithMpg123(dir, path, 1);
  const Accuracy accuracy = Measure(left, 0, mpg123, 0);
  EXPECT_TRUE(accuracy.Passes()) << Describe(accuracy);

  // A WAV file under an .mp3 name shows that the content decides, not the extension. The driver
  // must exit with status 2.
  const std::string renamed = dir / "renamed.mp3";
  corvane::test::Run("cp '" + wav + "' '" + renamed + "'");
  EXPECT_EQ(RunDriver(dir, renamed).status, 2);
}

}  // namespace
}  // namespace corvane::audio::mp3::test
