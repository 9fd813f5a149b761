// Both decoders are reached through the decoder choice, and through the decode driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/flac_decoder.h"
#include "corvane/audio/decoder/ogg_decoder.h"
#include "decoder_fixtures.h"
#include "support/command_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio::test {
namespace {

using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

TEST(FlacOggRegistration, TheDecoderChoiceBuildsBothByExtension) {
  TempDir dir;
  const std::string flac = MakeFlac(dir.str(), "a.FLAC", 2, 16, 0.2);
  const std::string ogg = MakeOgg(dir.str(), "b.Ogg", 2, 0.2);
  const auto flacDecoder = CreateDecoder(flac);
  ASSERT_NE(dynamic_cast<FlacDecoder*>(flacDecoder.get()), nullptr);
  EXPECT_TRUE(flacDecoder->IsValid());
  const auto oggDecoder = CreateDecoder(ogg);
  ASSERT_NE(dynamic_cast<OGGDecoder*>(oggDecoder.get()), nullptr);
  EXPECT_TRUE(oggDecoder->IsValid());
  // The extension decides, not the content.
  const std::string renamed = dir / "c.ogg";
  WriteFile(renamed, ReadFile(flac));
  corvane::test::LogCapture log;
  const auto refused = CreateDecoder(renamed);
  ASSERT_NE(dynamic_cast<OGGDecoder*>(refused.get()), nullptr);
  EXPECT_FALSE(refused->IsValid());
}

struct DriverRun {
  int status = 0;
  std::vector<float> samples;
  std::string json;  // the last line
};

DriverRun RunDriver(const TempDir& dir, const std::string& arguments) {
  const corvane::test::CommandRun run =
      corvane::test::RunCommand(dir, Quoted(CORVANE_DECODE_TOOL) + " " + arguments);
  return {run.status, run.OutFloats(), run.LastErrLine()};
}

TEST(FlacOggRegistration, TheDecodeDriverPlaysBoth) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* json;
  };
  const Case cases[] = {
      {MakeFlac(dir.str(), "a.flac", 1, 24, 0.3),
       R"({"valid": true, "frames": 13230, "rate": 44100, "channels": 1, "bits_per_sample": 24, "bit_rate": 0, "read_failures": 0})"},
      {MakeOgg(dir.str(), "b.ogg", 1, 0.3), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DriverRun run = RunDriver(dir, "--block 1000 " + Quoted(c.path));
    EXPECT_EQ(run.status, 0);
    if (c.json != nullptr) {
      EXPECT_EQ(run.json, c.json);
    }
    // Interleaved pairs of what the decoder gives, a single channel in both.
    auto decoder = CreateDecoder(c.path);
    const Decoded decoded = ReadBlocks(*decoder, 0, decoder->GetLengthInFrames(), 8192);
    ASSERT_EQ(run.samples.size(), 2 * decoded.left.size());
    for (std::size_t k = 0; k < decoded.left.size(); ++k) {
      ASSERT_EQ(run.samples[2 * k], decoded.left[k]) << k;
      ASSERT_EQ(run.samples[2 * k + 1], decoded.left[k]) << k;
    }
  }
  // An Ogg read across the end fails and says so.
  const DriverRun across = RunDriver(dir, "--start 13000 --frames 1000 " + Quoted(cases[1].path));
  EXPECT_EQ(across.status, 3);
  EXPECT_NE(across.json.find("\"read_failures\": 1"), std::string::npos) << across.json;
  // A broken file is not valid.
  WriteFile(dir / "broken.flac", "fLaC and nothing else");
  EXPECT_EQ(RunDriver(dir, Quoted(dir / "broken.flac")).status, 2);
}

// A damaged frame in the middle of a FLAC file: the driver decodes the whole file, counts the
// blocks that held damage as failed Reads, gives the damaged frame as silence and the rest as the
// file was before the damage, and exits with 3.
TEST(FlacOggRegistration, TheDecodeDriverExitsWithThreeOnADamagedFlacFrame) {
  TempDir dir;
  const std::string path = MakeFlac(dir.str(), "a.flac", 2, 16, 3.0, "-b 4096");
  const std::vector<std::uint64_t> offsets = FlacFrameOffsets(path);
  ASSERT_GT(offsets.size(), 20u);
  // The closing checksum of frame 15, which lies in the driver's eighth block of 8,192 frames.
  const DamagedFlac file =
      DamageFlac(path, dir / "damaged.flac", 2, 16, 4096, offsets[16] - 1, 1, 0x5a);

  const DriverRun run = RunDriver(dir, Quoted(file.path));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.json,
            "{\"valid\": true, \"frames\": 132300, \"rate\": 44100, \"channels\": 2, "
            "\"bits_per_sample\": 16, \"bit_rate\": 24000, \"read_failures\": 1}");
  ASSERT_EQ(run.samples.size(), file.clean.size());
  for (std::size_t k = 0; k < file.clean.size(); ++k) {
    const std::int32_t s = file.IsDamaged(k / 2) ? 0 : file.clean[k];
    ASSERT_EQ(run.samples[k], s > 0 ? s / 32767.0f : s / 32768.0f) << k;
  }
  // The same file undamaged exits with 0.
  EXPECT_EQ(RunDriver(dir, Quoted(path)).status, 0);
}

}  // namespace
}  // namespace corvane::audio::test
