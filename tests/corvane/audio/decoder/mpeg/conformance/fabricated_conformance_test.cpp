// Layer III features lame never writes, in frames made by the test's fabricator, against mpg123
// and ffmpeg: intensity stereo (MPEG-1 and MPEG-2), mixed and short blocks, scfsi, preflag,
// start and stop windows, and unusual region counts.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "corvane/audio/decoder/mp3_decoder.h"
#include "corvane/audio/decoder/mpeg/layer_three_tables.h"
#include "frame_fabricator.h"
#include "mpeg_fixtures.h"
#include "reference_decoders.h"

namespace corvane::audio::mp3::test {
namespace {

// The cases that vary by frame number repeat with a period of 2 or 5, so 30 frames hold whole
// cycles of both.
constexpr int kFrames = 30;

// Random quantised values below `lines`, larger at low frequencies, with a few escapes.
void FillValues(FabricatedChannel& c, std::mt19937& random, int lines, int largest) {
  // The values are cleared first because the loops below leave many lines untouched, and those
  // must be zero.
  c.values.fill(0);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < lines; ++i) {
    const int roll = percent(random);
    if (roll < 35) continue;
    const int top = std::max(1, largest * (lines - i) / lines);
    int magnitude = std::uniform_int_distribution<int>(1, std::min(top, 6))(random);
    // Rolls 98 and 99, about 2 in 100, ignore both the falling ceiling and the limit of 6. Values
    // above 15 arise here and need a table with linbits.
    if (roll > 97) magnitude = std::uniform_int_distribution<int>(1, largest)(random);
    c.values[i] = percent(random) < 50 ? magnitude : -magnitude;
  }
  // Some tail of small values for the count1 quadruples.
  for (int i = lines; i < std::min(576, lines + 40); ++i) {
    // These lines hold magnitudes of at most 1, so the fabricator can move them out of the big
    // values and into quadruples.
    if (percent(random) < 30) c.values[i] = percent(random) < 50 ? 1 : -1;
  }
}

void RandomFactors(FabricatedChannel& c, std::mt19937& random, int maxLong, int maxShort) {
  for (int& f : c.longFactors) f = std::uniform_int_distribution<int>(0, maxLong)(random);
  for (auto& band : c.shortFactors)
    for (int& f : band) f = std::uniform_int_distribution<int>(0, maxShort)(random);
  // Short band 12 and long band 21 have no scale factor in the stream, and the fabricator does not
  // write one. They are zeroed so that the frame describes what a decoder can know.
  for (int w = 0; w < 3; ++w) c.shortFactors[12][w] = 0;
  c.longFactors[21] = 0;
}

// One kind of stream and the recipe for its frames. `make` starts from a default frame and may set
// what it likes. Fields that do not apply to the stream's version are ignored when the frame is
// written.
struct Case {
  const char* name;
  StreamSpec stream;
  // Fills frame f; the random source is the case's own.
  std::function<void(FabricatedFrame&, int, std::mt19937&)> make;
  // The references disagree on this case; mpg123 follows the rule we decode by.
  bool mpg123Only = false;
};

// MPEG-1 scalefac_compress 15: slen1 4, slen2 3.
constexpr int kCompress43 = 15;

// Fills the given granules and channels with ordinary long blocks. Most cases call it first and
// then change the fields they are about, since a later call would overwrite those changes.
void LongBlocks(FabricatedFrame& frame, std::mt19937& random, int granules, int channels) {
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      FabricatedChannel& c = frame.granules[gr][ch];
      FillValues(c, random, 160, 40);
      c.globalGain = std::uniform_int_distribution<int>(160, 172)(random);
      c.scalefacCompress = kCompress43;
      // Factors up to 7 fit both MPEG-1 widths, 4 and 3 bits, so they reach the decoder unchanged.
      RandomFactors(c, random, 7, 7);
      // The region bounds are taken at bands region0 + 1 and region0 + region1 + 2. With these
      // ranges the second is at most 9 + 5 + 2 = 16, well inside the band table. The case with
      // unusual counts goes beyond it.
      c.region0Count = std::uniform_int_distribution<int>(3, 9)(random);
      c.region1Count = std::uniform_int_distribution<int>(1, 5)(random);
      c.count1Table = std::uniform_int_distribution<int>(0, 1)(random);
      c.scalefacScale = std::uniform_int_distribution<int>(0, 1)(random);
      // The MPEG-2 widths. The last two groups have 2 bits, so a larger factor loses its upper
      // bits when written: 5 goes out as 1. All decoders read the same bits, so the comparison
      // still holds.
      c.lsfSlen[0] = 3;
      c.lsfSlen[1] = 3;
      c.lsfSlen[2] = 2;
      c.lsfSlen[3] = 2;
    }
  }
}

// Channel 1 zero above a random band; its scale factors there are intensity positions.
void IntensityChannel(FabricatedFrame& frame, std::mt19937& random, int granules, bool lsf) {
  // These are the band tables the fabricator uses for its 22.05 kHz and 44.1 kHz frames. With
  // another table the zeroed part would not start on a band edge.
  const int* bands = layer3::kBands[lsf ? 0 : 3].longBands;
  for (int gr = 0; gr < granules; ++gr) {
    FabricatedChannel& right = frame.granules[gr][1];
    const int band = std::uniform_int_distribution<int>(4, 14)(random);
    // Intensity coding applies where channel 1 has no values left, so everything from the band's
    // first line up is cleared, the tail of small values included. This must come after
    // LongBlocks, which fills those lines.
    for (int i = bands[band]; i < 576; ++i) right.values[i] = 0;
    for (int b = band; b < 21; ++b) {
      // Positions 0 ... 6: legal everywhere (7 and the largest value of a slen mark none).
      right.longFactors[b] = std::uniform_int_distribution<int>(0, 6)(random);
    }
    if (lsf) {
      // The intensity form of scalefac_compress has room for three widths, so the fourth is 0. Its
      // lowest bit carries intensityScale.
      right.lsfSlen[0] = 3;
      right.lsfSlen[1] = 3;
      right.lsfSlen[2] = 3;
      right.lsfSlen[3] = 0;
      right.intensityScale = std::uniform_int_distribution<int>(0, 1)(random);
      // With a width of 3 bits, 7 is both the special position and the largest value. The factors
      // below the chosen band could still be 7 from LongBlocks, so they are capped too.
      for (int b = 0; b < 21; ++b) right.longFactors[b] = std::min(right.longFactors[b], 6);
    }
  }
}

// Makes all granules of both channels short blocks, either pure or with long bands at the low end.
// Mixed blocks need the long factors as well as the short ones, which is why RandomFactors draws
// both.
void ShortBlocks(FabricatedFrame& frame, std::mt19937& random, int granules, bool mixed, bool lsf) {
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      FabricatedChannel& c = frame.granules[gr][ch];
      FillValues(c, random, 150, 20);
      c.globalGain = std::uniform_int_distribution<int>(160, 170)(random);
      c.windowSwitching = true;
      c.blockType = 2;
      c.mixedBlock = mixed;
      // Each of the three windows gets its own gain, so a decoder that mixes up the window order
      // gives a different result.
      for (int w = 0; w < 3; ++w)
        c.subblockGain[w] = std::uniform_int_distribution<int>(0, 2)(random);
      c.scalefacCompress = kCompress43;
      RandomFactors(c, random, 7, 7);
      c.count1Table = std::uniform_int_distribution<int>(0, 1)(random);
      if (lsf) {
        c.lsfSlen[0] = 3;
        c.lsfSlen[1] = 2;
        c.lsfSlen[2] = 2;
        c.lsfSlen[3] = 1;
        // The last group of factors has a width of 1 bit, so the short factors are limited to 0
        // and 1 to survive in whichever group they fall.
        for (auto& band : c.shortFactors)
          for (int& f : band) f = std::min(f, 1);
        for (int& f : c.longFactors) f = std::min(f, 7);
      }
    }
  }
}

class FabricatedConformanceTest : public ::testing::Test {
 protected:
  corvane::test::TempDir dir_;
};

// Each case becomes one file, which mpg123, ffmpeg and our decoder all decode. The references are
// first compared with each other, then our output is measured against them channel by channel.
TEST_F(FabricatedConformanceTest, WithinTheFullAccuracyBoundOfBothReferences) {
  const Case cases[] = {
      {"mpeg1 intensity",
       {1, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         // Bit 0 of the mode extension turns on intensity stereo and bit 1 mid/side, so 1 is
         // intensity alone and 3 is both. The fabricator writes the extension for mode 1, joint
         // stereo.
         f.modeExtension = 1;
         LongBlocks(f, r, 2, 2);
         IntensityChannel(f, r, 2, false);
       }},
      {"mpeg1 intensity and mid/side",
       {1, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         f.modeExtension = 3;
         LongBlocks(f, r, 2, 2);
         IntensityChannel(f, r, 2, false);
       }},
      {"mpeg2 intensity",
       {0, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         f.modeExtension = 1;
         LongBlocks(f, r, 1, 2);
         IntensityChannel(f, r, 1, true);
       }},
      {"mpeg2 intensity and mid/side",
       {0, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         f.modeExtension = 3;
         LongBlocks(f, r, 1, 2);
         IntensityChannel(f, r, 1, true);
       }},
      {"mpeg2 intensity positions 7 and the largest",
       {0, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         f.modeExtension = 1;
         LongBlocks(f, r, 1, 2);
         IntensityChannel(f, r, 1, true);
         // slen 4: position 7 marks a band without intensity coding, 15 is coded like any other.
         FabricatedChannel& right = f.granules[0][1];
         // Positions up to 15 need 4 bits, so the widths of 3 set by IntensityChannel are raised
         // before the new positions go in.
         right.lsfSlen[0] = 4;
         right.lsfSlen[1] = 4;
         right.lsfSlen[2] = 4;
         const int positions[] = {7, 15, 3, 8, 14, 15, 7, 0};
         for (int b = 0; b < 21; ++b) {
           if (right.longFactors[b] <= 6) right.longFactors[b] = positions[b % 8];
         }
       },
       true},
      {"mpeg1 intensity positions above 7",
       {1, 1},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         f.modeExtension = 1;
         LongBlocks(f, r, 2, 2);
         IntensityChannel(f, r, 2, false);
         // The ten positions repeat over the bands. Bands 0 to 10 are written with 4 bits and keep
         // them, while bands 11 to 20 have 3 bits and drop the top one: band 11 takes 9 and sends
         // 1.
         const int positions[] = {8, 9, 10, 11, 12, 13, 14, 15, 7, 3};
         for (auto& granule : f.granules) {
           for (int b = 0; b < 21; ++b) granule[1].longFactors[b] = positions[b % 10];
         }
       },
       true},
      {"mpeg1 mixed blocks",
       {1, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) { ShortBlocks(f, r, 2, true, false); }},
      {"mpeg1 short blocks",
       {1, 2},
       [](FabricatedFrame& f, int, std::mt19937& r) { ShortBlocks(f, r, 2, false, false); }},
      {"mpeg2 mixed blocks",
       {0, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) { ShortBlocks(f, r, 1, true, true); }},
      {"mpeg2 short blocks",
       {0, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) { ShortBlocks(f, r, 1, false, true); }},
      {"scfsi",
       {1, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         LongBlocks(f, r, 2, 2);
         // LongBlocks has drawn separate factors for the two granules. Where a bit is set the
         // fabricator leaves that group out of granule 1, and a decoder must reuse the factors of
         // granule 0.
         for (auto& channel : f.scfsi)
           for (int& bit : channel) bit = std::uniform_int_distribution<int>(0, 1)(r);
       }},
      {"preflag",
       {1, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         LongBlocks(f, r, 2, 2);
         for (auto& granule : f.granules)
           for (auto& c : granule) c.preflag = true;
       }},
      {"mpeg2 preflag row",
       {0, 0},
       [](FabricatedFrame& f, int, std::mt19937& r) {
         LongBlocks(f, r, 1, 2);
         for (auto& c : f.granules[0]) {
           c.lsfPreflagRow = true;
           // This form of scalefac_compress codes two widths, so the other two are 0. Factors up
           // to 3 fit the narrower of the two, 2 bits.
           c.lsfSlen[0] = 3;
           c.lsfSlen[1] = 2;
           c.lsfSlen[2] = 0;
           c.lsfSlen[3] = 0;
           for (int& factor : c.longFactors) factor = std::min(factor, 3);
         }
       }},
      {"start and stop windows",
       {1, 0},
       [](FabricatedFrame& f, int frame, std::mt19937& r) {
         LongBlocks(f, r, 2, 2);
         for (auto& granule : f.granules) {
           for (auto& c : granule) {
             c.windowSwitching = true;
             // Even frames use the start window and odd frames the stop window. The region counts
             // drawn by LongBlocks are not written here, since window switching replaces them with
             // fixed bounds.
             c.blockType = frame % 2 == 0 ? 1 : 3;
           }
         }
       }},
      {"unusual region counts",
       {1, 0},
       [](FabricatedFrame& f, int frame, std::mt19937& r) {
         LongBlocks(f, r, 2, 2);
         // With {15, 7} the second bound would be band 24, so it is capped at the end of the table
         // and the third region is empty. {0, 0} puts the bounds at bands 1 and 2.
         const int counts[][2] = {{15, 7}, {0, 0}, {15, 0}, {0, 7}, {12, 7}};
         for (auto& granule : f.granules) {
           for (auto& c : granule) {
             c.region0Count = counts[frame % 5][0];
             c.region1Count = counts[frame % 5][1];
           }
         }
       }},
      {"mpeg1 mono",
       {1, 3},
       [](FabricatedFrame& f, int, std::mt19937& r) { LongBlocks(f, r, 2, 1); }},
      {"mpeg2 mono",
       {0, 3},
       [](FabricatedFrame& f, int, std::mt19937& r) { LongBlocks(f, r, 1, 1); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed depends on the case's place in the list, so a run can be repeated exactly.
    // Inserting a case changes the random data of those after it, so new ones are best added at
    // the end.
    std::mt19937 random(1000 + index);
    std::vector<std::uint8_t> file;
    for (int f = 0; f < kFrames; ++f) {
      FabricatedFrame frame;
      c.make(frame, f, random);
      const auto bytes = FabricateFrame(c.stream, frame);
      ASSERT_FALSE(bytes.empty()) << "frame " << f << " does not fit";
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    const std::string path = dir_ / ("fabricated" + std::to_string(index++) + ".mp3");
    WriteBytes(path, file);

    const int channels = c.stream.mode == 3 ? 1 : 2;
    const int samplesPerFrame = c.stream.version == 1 ? 1152 : 576;
    const ReferenceDecode mpg123 = DecodeWithMpg123(dir_, path, channels);
    const ReferenceDecode ffmpeg = DecodeWithFfmpeg(dir_, path, channels);
    // An MPEG-1 stereo case must give 30 * 1152 * 2 = 69120 samples. An exact count shows that no
    // frame was skipped or trimmed, so the outputs can be compared from sample 0 without
    // alignment.
    ASSERT_EQ(mpg123.samples.size(), std::size_t{kFrames} * samplesPerFrame * channels);
    ASSERT_EQ(ffmpeg.samples.size(), mpg123.samples.size());
    // If the references differ, a later mismatch would say nothing about our decoder, so this is
    // settled first. Cases marked mpg123Only skip the demand and are measured against mpg123
    // alone.
    const Accuracy between = MeasureReferences(mpg123, ffmpeg);
    if (!c.mpg123Only) {
      ASSERT_TRUE(between.Passes()) << "references disagree: " << Describe(between);
    }

    MP3Decoder decoder(path);
    ASSERT_TRUE(decoder.IsValid());
    ASSERT_EQ(decoder.GetLengthInFrames(), std::uint32_t{kFrames} * samplesPerFrame);
    std::vector<float> left(decoder.GetLengthInFrames());
    std::vector<float> right(decoder.GetLengthInFrames());
    float* out[] = {left.data(), right.data()};
    ASSERT_TRUE(decoder.Read(0, AudioBufferView(out, 2, left.size())));
    float peak = 0.0f;
    for (float x : left) peak = std::max(peak, std::fabs(x));
    // Silence in all three decoders would agree perfectly, so the output must also be audible.
    EXPECT_GT(peak, 0.01f);
    for (int channel = 0; channel < 2; ++channel) {
      for (const ReferenceDecode* reference : {&mpg123, &ffmpeg}) {
        if (c.mpg123Only && reference == &ffmpeg) continue;
        const Accuracy accuracy = Measure(channel == 0 ? left : right, 0, *reference, channel);
        EXPECT_TRUE(accuracy.Passes()) << (reference == &mpg123 ? "mpg123" : "ffmpeg")
                                       << " channel " << channel << ": " << Describe(accuracy);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::audio::mp3::test
