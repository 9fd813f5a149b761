// Layer II files from twolame and from ffmpeg's own mp2 encoder, named ".mp3" so that they reach
// our decoder, against mpg123 and ffmpeg within the ISO/IEC 11172-4 full-accuracy bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "corvane/audio/decoder/decoder_choice.h"
#include "layer_fixtures.h"
#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {
namespace {

using corvane::test::TempDir;

struct Case {
  const char* name;
  int rate;
  int channels;
  // twolame's arguments, or ffmpeg's when ffmpeg is set.
  const char* arguments;
  bool ffmpeg;
};

const Case kCases[] = {
    {"joint stereo", 48000, 2, "-m j", false},
    {"stereo", 48000, 2, "-m s", false},
    {"dual channel", 48000, 2, "-m d", false},
    // 48 kbit/s single channel: allocation table c (8 subbands), at 32 kHz table d (12).
    {"mono 48 kbit/s at 48 kHz", 48000, 1, "-m m -b 48", false},
    {"mono 48 kbit/s at 32 kHz", 32000, 1, "-m m -b 48", false},
    // 192 kbit/s stereo, 96 per channel: table a at 48 kHz, table b at 44.1 kHz.
    {"table a", 48000, 2, "-m s -b 192", false},
    {"table b", 44100, 2, "-m s -b 192", false},
    {"joint stereo 64 kbit/s at 32 kHz", 32000, 2, "-m j -b 64", false},
    {"MPEG-2 at 24 kHz", 24000, 2, "-m j", false},
    {"MPEG-2 at 16 kHz", 16000, 2, "-m s -b 64", false},
    // twolame 0.4 calls its CRC option -p (its -e is the emphasis).
    {"CRC", 44100, 2, "-m j -p", false},
    {"ffmpeg mp2 stereo", 44100, 2, "-b:a 192k", true},
    {"ffmpeg mp2 mono at 22.05 kHz", 22050, 1, "-b:a 64k", true},
};

TEST(LayerTwoConformance, WithinTheBoundOfMpg123AndFfmpeg) {
  TempDir dir;
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string stem = dir / ("case" + std::to_string(index++));
    const std::string source = MakeSource(dir.str(), "source.wav", c.rate, c.channels);
    const std::string path = stem + ".mp3";
    if (c.ffmpeg) {
      MustRun("ffmpeg -v error -y -i " + Quoted(source) + " -c:a mp2 " + c.arguments + " -f mp2 " +
              Quoted(path));
    } else {
      MustRun("twolame --quiet " + std::string(c.arguments) + " " + Quoted(source) + " " +
              Quoted(path));
    }
    const auto decoder = CreateDecoder(path);
    ASSERT_TRUE(decoder != nullptr && decoder->IsValid());
    EXPECT_EQ(decoder->GetSampleRate(), c.rate);
    EXPECT_EQ(decoder->GetNumChannels(), static_cast<std::uint32_t>(c.channels));

    const std::vector<float> ours = DecodeOurs(path);
    const std::vector<float> mpg123 = DecodeMpg123(path);
    const std::vector<float> ffmpeg = DecodeFfmpeg(path, "mp2float");
    EXPECT_EQ(ours.size(), mpg123.size());
    EXPECT_EQ(ours.size(), ffmpeg.size());
    const Accuracy toMpg123 = Measure(ours, mpg123);
    const Accuracy toFfmpeg = Measure(ours, ffmpeg);
    const Accuracy between = Measure(mpg123, ffmpeg);
    SCOPED_TRACE("mpg123 rms " + std::to_string(toMpg123.rms) + " max " +
                 std::to_string(toMpg123.maximum) + ", ffmpeg rms " + std::to_string(toFfmpeg.rms) +
                 " max " + std::to_string(toFfmpeg.maximum));
    if (between.Within()) {
      EXPECT_TRUE(toMpg123.Within());
      EXPECT_TRUE(toFfmpeg.Within());
    } else {
      // The references disagree beyond the bound themselves: ours must meet one of them.
      std::printf("%s: mpg123 and ffmpeg differ beyond the bound\n", c.name);
      EXPECT_TRUE(toMpg123.Within() || toFfmpeg.Within());
    }
    // Audible output: not silence.
    float peak = 0;
    for (const float v : ours) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
  }
}

}  // namespace
}  // namespace corvane::audio::mp3::test
