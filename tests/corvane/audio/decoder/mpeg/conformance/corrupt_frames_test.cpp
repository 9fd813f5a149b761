// Corrupt Layer III frames: side information that is not allowed, main data that reaches back
// before the stream's start, big_values beyond the granule and part2_3_length beyond the frame
// decode as silence for what they spoil and never read out of bounds (run under ASan/UBSan too);
// the stream decodes as before once the damage has left the overlap and filter memory.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "corvane/audio/decoder/mp3_decoder.h"
#include "frame_fabricator.h"
#include "mpeg_fixtures.h"

namespace corvane::audio::mp3::test {
namespace {

constexpr int kFrames = 12;

struct Planar {
  std::vector<float> left;
  std::vector<float> right;
};

// Frames of long blocks with random values; `damage` changes frame `frame` before it is written.
std::vector<std::uint8_t> MakeStream(const std::function<void(FabricatedFrame&, int)>& damage) {
  std::mt19937 random(77);
  std::vector<std::uint8_t> file;
  for (int f = 0; f < kFrames; ++f) {
    FabricatedFrame frame;
    frame.modeExtension = 2;
    for (auto& granule : frame.granules) {
      for (auto& c : granule) {
        for (int i = 0; i < 200; ++i)
          c.values[i] = std::uniform_int_distribution<int>(-4, 4)(random);
        c.globalGain = 168;
        c.scalefacCompress = 0;
        c.region0Count = 5;
        c.region1Count = 3;
      }
    }
    damage(frame, f);
    const auto bytes = FabricateFrame({1, 1}, frame);
    EXPECT_FALSE(bytes.empty());
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

Planar Decode(const std::vector<std::uint8_t>& bytes) {
  MP3Decoder decoder(std::make_unique<Mp3MemoryStream>(bytes.data(), bytes.size()),
                     &MakeLayerDecoder);
  EXPECT_TRUE(decoder.IsValid());
  Planar out;
  out.left.assign(decoder.GetLengthInFrames(), 5.0f);
  out.right.assign(decoder.GetLengthInFrames(), 5.0f);
  float* channels[] = {out.left.data(), out.right.data()};
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(channels, 2, out.left.size())));
  return out;
}

TEST(CorruptFramesTest, DecodeAsSilenceAndRecover) {
  const Planar clean = Decode(MakeStream([](FabricatedFrame&, int) {}));
  ASSERT_EQ(clean.left.size(), std::size_t{kFrames} * 1152);

  struct Case {
    const char* name;
    int frame;
    std::function<void(FabricatedFrame&)> damage;
    bool silentFrame;  // the whole frame is exact zeros
  };
  const Case cases[] = {
      {"main data before the stream's start", 0, [](FabricatedFrame& f) { f.mainDataBegin = 300; },
       true},
      {"window switching with block type 0", 4,
       [](FabricatedFrame& f) { f.granules[1][0].switchingWithBlockTypeZero = true; }, true},
      {"big_values over 288", 5,
       [](FabricatedFrame& f) { f.granules[0][1].bigValuesOverride = 400; }, false},
      {"big_values of 288 with little data", 5,
       [](FabricatedFrame& f) { f.granules[1][0].bigValuesOverride = 288; }, false},
      {"part2_3_length past the frame", 6,
       [](FabricatedFrame& f) { f.granules[1][1].part23Extra = 3000; }, false},
      {"unusual tables and counts", 3,
       [](FabricatedFrame& f) {
         for (auto& granule : f.granules) {
           for (auto& c : granule) {
             c.region0Count = 15;
             c.region1Count = 7;
             c.part23Extra = -40;  // the count1 part ends early, inside a code
           }
         }
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Planar damaged = Decode(MakeStream([&](FabricatedFrame& f, int index) {
      if (index == c.frame) c.damage(f);
    }));
    ASSERT_EQ(damaged.left.size(), clean.left.size());
    const std::size_t begin = static_cast<std::size_t>(c.frame) * 1152;
    // Nothing before the damaged frame changes.
    for (std::size_t k = 0; k < begin; ++k) ASSERT_EQ(damaged.left[k], clean.left[k]) << k;
    if (c.silentFrame) {
      for (std::size_t k = begin; k < begin + 1152; ++k) {
        ASSERT_EQ(damaged.left[k], 0.0f) << k;
        ASSERT_EQ(damaged.right[k], 0.0f);
      }
    }
    for (std::size_t k = begin; k < damaged.left.size(); ++k) {
      ASSERT_TRUE(std::isfinite(damaged.left[k]) && std::isfinite(damaged.right[k]));
      ASSERT_LE(std::fabs(damaged.left[k]), 1.0f);
    }
    // Two frames later overlap and filter memory hold only undamaged data again.
    for (std::size_t k = begin + 2 * 1152; k < damaged.left.size(); ++k) {
      ASSERT_EQ(damaged.left[k], clean.left[k]) << k;
      ASSERT_EQ(damaged.right[k], clean.right[k]) << k;
    }
  }
}

}  // namespace
}  // namespace corvane::audio::mp3::test
