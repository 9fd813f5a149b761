// Layer I, which no Debian encoder writes: frames fabricated from chosen allocations, scale
// factors and samples, against mpg123 and ffmpeg; and the forbidden codes as the silence they
// stand for.
#include <gtest/gtest.h>

#include <random>

#include "layer_fixtures.h"
#include "mpeg_fixtures.h"
#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {
namespace {

using corvane::test::TempDir;

constexpr int kBitRateIndex = 14;  // 448 kbit/s
constexpr int kRateIndex = 1;      // 48 kHz
constexpr std::size_t kFrameBytes = 448;

// What a fabricated Layer I frame carries, per channel and subband.
struct LayerOneContent {
  int mode = 0;
  int extension = 0;
  // A nonzero allocation a means samples of a + 1 bits; 0 means that the subband has neither scale
  // factor nor samples in the frame.
  int allocation[2][32] = {};
  int scaleIndex[2][32] = {};
  std::uint32_t samples[12][2][32] = {};

  int Channels() const { return mode == 3 ? 1 : 2; }
  // From this subband up, joint stereo sends one allocation and one set of samples for both
  // channels. Extension 1 gives 8 and extension 3 gives 16; in the other modes 32 means that
  // nothing is shared.
  int Bound() const { return mode == 1 ? extension * 4 + 4 : 32; }
};

LayerOneContent RandomContent(std::mt19937& random, int mode, int extension) {
  LayerOneContent content;
  content.mode = mode;
  content.extension = extension;
  for (int sb = 0; sb < 20; ++sb) {
    for (int ch = 0; ch < content.Channels(); ++ch) {
      // Above the bound channel 1 must repeat channel 0's allocation, which is drawn first.
      // WriteLayerOne writes only channel 0's value there but consults both when it writes the
      // scale factors, so a difference would shift all the bits that follow.
      content.allocation[ch][sb] = ch == 1 && sb >= content.Bound()
                                       ? content.allocation[0][sb]
                                       : std::uniform_int_distribution<int>(0, 5)(random);
      content.scaleIndex[ch][sb] = std::uniform_int_distribution<int>(15, 40)(random);
    }
  }
  for (auto& slot : content.samples) {
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int a = content.allocation[ch][sb];
        // All ones is not a legal sample code; the other codes are.
        const std::uint32_t top = a == 15 ? 0xffffu : (1u << (a + 1)) - 2u;
        // For a = 5 the codes have six bits and run from 0 to 62. In a single-channel frame
        // channel 1 keeps allocation 0 and draws nothing.
        slot[ch][sb] = a == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(0, top)(random);
      }
    }
  }
  return content;
}

// The order is fixed by the format: header, all allocations, all scale factors, then twelve rounds
// of samples, with subbands outside channels.
std::vector<std::uint8_t> WriteLayerOne(const LayerOneContent& c) {
  BitWriter bits;
  bits.Put(HeaderWord(1, kBitRateIndex, kRateIndex, c.mode, c.extension, false), 32);
  const int channels = c.Channels();
  const int bound = c.Bound();
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) bits.Put(c.allocation[ch][sb], 4);
  }
  for (int sb = 0; sb < 32; ++sb) {
    // Scale factors stay per channel even above the bound, where both channels scale the same
    // samples differently.
    for (int ch = 0; ch < channels; ++ch) {
      if (c.allocation[ch][sb] != 0) bits.Put(c.scaleIndex[ch][sb], 6);
    }
  }
  for (const auto& slot : c.samples) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int a = c.allocation[ch][sb];
        if (a != 0) bits.Put(slot[ch][sb], a + 1);
      }
    }
  }
  return bits.Finish(kFrameBytes);
}

std::vector<std::uint8_t> Stream(const std::vector<LayerOneContent>& frames) {
  std::vector<std::uint8_t> bytes;
  for (const auto& frame : frames) {
    const auto written = WriteLayerOne(frame);
    bytes.insert(bytes.end(), written.begin(), written.end());
  }
  return bytes;
}

TEST(LayerOne, FabricatedFramesDecodeWithinTheBoundOfMpg123AndFfmpeg) {
  TempDir dir;
  struct Case {
    const char* name;
    int mode;
    int extension;
  };
  const Case cases[] = {
      {"single channel", 3, 0},         {"stereo", 0, 0},
      {"dual channel", 2, 0},           {"joint stereo, bound 8", 1, 1},
      {"joint stereo, bound 16", 1, 3},
  };
  std::mt19937 random(103);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LayerOneContent> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(RandomContent(random, c.mode, c.extension));
    const std::string path = dir / "layer1.mp3";
    WriteBytes(path, Stream(frames));
    const std::vector<float> ours = DecodeOurs(path);
    // Each frame gives 12 * 32 = 384 samples per channel, and a single channel is doubled to a
    // pair.
    ASSERT_EQ(ours.size(), 40u * 384 * 2);
    const std::vector<float> mpg123 = DecodeMpg123(path);
    const std::vector<float> ffmpeg = DecodeFfmpeg(path, "mp1float");
    EXPECT_EQ(mpg123.size(), ours.size());
    EXPECT_EQ(ffmpeg.size(), ours.size());
    const Accuracy toMpg123 = Measure(ours, mpg123);
    const Accuracy toFfmpeg = Measure(ours, ffmpeg);
    EXPECT_TRUE(toMpg123.Within()) << toMpg123.rms << " " << toMpg123.maximum;
    EXPECT_TRUE(toFfmpeg.Within()) << toFfmpeg.rms << " " << toFfmpeg.maximum;
    // Two silent decodes would also agree, so the output must hold some signal.
    float peak = 0;
    for (const float v : ours) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
  }
}

TEST(LayerOne, ForbiddenCodesContributeSilence) {
  TempDir dir;
  std::mt19937 random(15);
  std::vector<LayerOneContent> clean;
  for (int i = 0; i < 12; ++i) clean.push_back(RandomContent(random, 0, 0));

  // Subband 3 of the left channel with the forbidden allocation 15 (its 16-bit samples are read),
  // and subband 5 of the right channel with the unused scale-factor index 63 ...
  std::vector<LayerOneContent> forbidden = clean;
  // Mode 0 shares no subbands, so each change touches one channel. Even with 16-bit samples in
  // subband 3 a frame needs at most 3528 bits and still fits.
  for (auto& frame : forbidden) {
    frame.allocation[0][3] = 15;
    frame.scaleIndex[0][3] = 20;
    frame.allocation[1][5] = 4;
    frame.scaleIndex[1][5] = 63;
    // These bits must be consumed though they sound as nothing: a decoder that skipped them would
    // misread the following subbands and fail the comparison below.
    for (auto& slot : frame.samples) {
      slot[0][3] = std::uniform_int_distribution<std::uint32_t>(0, 0xffff)(random);
      slot[1][5] = std::uniform_int_distribution<std::uint32_t>(0, 30)(random);
    }
  }
  // ... decode exactly as if neither subband carried anything.
  std::vector<LayerOneContent> silent = clean;
  // With allocation 0 the writer leaves out the scale factor and samples of both subbands, while
  // all other subbands keep the values of the forbidden stream.
  for (auto& frame : silent) {
    frame.allocation[0][3] = 0;
    frame.allocation[1][5] = 0;
  }
  WriteBytes(dir / "forbidden.mp3", Stream(forbidden));
  WriteBytes(dir / "silent.mp3", Stream(silent));
  const std::vector<float> withForbidden = DecodeOurs(dir / "forbidden.mp3");
  ASSERT_EQ(withForbidden.size(), 12u * 384 * 2);
  EXPECT_EQ(withForbidden, DecodeOurs(dir / "silent.mp3"));
}

}  // namespace
}  // namespace corvane::audio::mp3::test
