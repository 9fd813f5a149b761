// Layer II frames that must become silence (a CRC mismatch, a bit rate the standard forbids for
// two channels), and decoding without allocating.
#include <gtest/gtest.h>

#include <random>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/mp3_decoder.h"
#include "layer_fixtures.h"
#include "mpeg_fixtures.h"
#include "support/allocation_counter.h"
#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {
namespace {

using corvane::test::ReadFile;
using corvane::test::TempDir;

TEST(LayerTwoFrames, ACrcMismatchSilencesExactlyThatFrame) {
  TempDir dir;
  const std::string source = dir / "source.wav";
  MustRun("sox -R -n -r 48000 -c 2 -b 16 " + Quoted(source) +
          " synth 3 sine 440 sine 660 synth 3 pinknoise mix gain -6 2>/dev/null");
  const std::string clean = dir / "clean.mp3";
  MustRun("twolame --quiet -m j -p " + Quoted(source) + " " + Quoted(clean));

  std::vector<std::int64_t> offsets;
  {
    const auto decoder = CreateDecoder(clean);
    offsets = dynamic_cast<MP3Decoder&>(*decoder).Scan().FrameOffsets();
  }
  ASSERT_GT(offsets.size(), 105u);
  // The first allocation bit of frame 100: after the header and the CRC word.
  std::string bytes = ReadFile(clean);
  bytes[offsets[100] + 6] = static_cast<char>(bytes[offsets[100] + 6] ^ 0x80);
  const std::string damaged = dir / "damaged.mp3";
  WriteBytes(damaged, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

  const std::vector<float> ours = DecodeOurs(damaged);
  const std::vector<float> reference = DecodeMpg123(clean);
  ASSERT_EQ(ours.size(), reference.size());
  constexpr std::size_t kFrame = 2 * 1152;  // interleaved samples per frame
  for (std::size_t i = 100 * kFrame; i < 101 * kFrame; ++i) ASSERT_EQ(ours[i], 0.0f) << i;
  EXPECT_TRUE(Measure(ours, reference, 0, 100 * kFrame).Within());
  EXPECT_TRUE(Measure(ours, reference, 102 * kFrame).Within());
  // The clean file is within the bound throughout, so the CRC itself is right.
  EXPECT_TRUE(Measure(DecodeOurs(clean), reference).Within());
}

TEST(LayerTwoFrames, ABitRateForbiddenForTwoChannelsDecodesAsSilence) {
  TempDir dir;
  std::mt19937 random(56);
  for (const int bitRateIndex : {1, 2, 3}) {
    SCOPED_TRACE(bitRateIndex);
    // 32, 48 or 56 kbit/s stereo at 48 kHz: frames of 96, 144 or 168 bytes of random content.
    const std::size_t frameBytes =
        144 * std::vector<int>{0, 32000, 48000, 56000}[bitRateIndex] / 48000;
    std::vector<std::uint8_t> stream;
    for (int frame = 0; frame < 20; ++frame) {
      BitWriter bits;
      bits.Put(HeaderWord(2, bitRateIndex, 1, 0, 0, false), 32);
      for (std::size_t i = 4; i < frameBytes; ++i) bits.Put(random() & 0xff, 8);
      const auto written = bits.Finish(frameBytes);
      stream.insert(stream.end(), written.begin(), written.end());
    }
    const std::string path = dir / "forbidden.mp3";
    WriteBytes(path, stream);
    const std::vector<float> ours = DecodeOurs(path);
    ASSERT_EQ(ours.size(), 20u * 1152 * 2);
    EXPECT_TRUE(std::all_of(ours.begin(), ours.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(LayerTwoFrames, DecodingAllocatesNothingPerFrame) {
  TempDir dir;
  const std::string source = MakeSource(dir.str(), "source.wav", 44100, 2);
  const std::string path = dir / "a.mp3";
  MustRun("twolame --quiet -m j " + Quoted(source) + " " + Quoted(path));
  const auto decoder = CreateDecoder(path);
  ASSERT_TRUE(decoder->IsValid());
  AudioBuffer buffer(2, 4096);
  ASSERT_TRUE(decoder->Read(0, AudioBufferView(buffer)));
  const long before = corvane::test::AllocationCount();
  for (std::int64_t start = 4096; start + 4096 <= 16 * 4096; start += 4096) {
    ASSERT_TRUE(decoder->Read(start, AudioBufferView(buffer)));
  }
  EXPECT_EQ(corvane::test::AllocationCount(), before);
}

}  // namespace
}  // namespace corvane::audio::mp3::test
