// Layer III on files lame makes from a sweep and a music-like mix, against mpg123 and ffmpeg by
// the ISO/IEC 11172-4 full-accuracy bound, each file of the references' length.

#include <gtest/gtest.h>

#include "corvane/audio/decoder/mp3_decoder.h"
#include "mpeg_fixtures.h"
#include "reference_decoders.h"

namespace corvane::audio::mp3::test {
namespace {

// Index k is the same instant in both vectors, which DecodeAll gives the same length.
struct Planar {
  std::vector<float> left;
  std::vector<float> right;
};

// Reads the whole file with one call from frame 0. The vectors get their full size before their
// data pointers are taken, because a later resize could move the storage. A failed read is
// recorded as a test failure, but the buffers are still returned, so the caller carries on.
Planar DecodeAll(const std::string& path) {
  MP3Decoder decoder(path);
  Planar out;
  out.left.resize(decoder.GetLengthInFrames());
  out.right.resize(decoder.GetLengthInFrames());
  float* channels[] = {out.left.data(), out.right.data()};
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(channels, 2, out.left.size())));
  return out;
}

class LameConformanceTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so both tests share the sources. An assertion that fails here leaves
  // this function early, and the later sox steps don't run.
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    sweep_ = *dir_ / "sweep.wav";
    mix_ = *dir_ / "mix.wav";
    const std::string tones = *dir_ / "tones.wav";
    const std::string bursts = *dir_ / "bursts.wav";
    // A -20 dB sweep from 20 Hz to 10 kHz, and a mix of chords with noise bursts.
    ASSERT_EQ(corvane::test::Run("sox -D -n -r 44100 -c 2 -b 16 '" + sweep_ +
                                 "' synth 2.5 sine 20:10000 vol -20dB"),
              0);
    ASSERT_EQ(corvane::test::Run("sox -D -n -r 44100 -c 2 -b 16 '" + tones +
                                 "' synth 2.5 sine 220 sine 277 synth 2.5 sine amod 3 40 vol 0.5"),
              0);
    // With -R sox keeps its random seed fixed, so the noise is the same in every run.
    ASSERT_EQ(corvane::test::Run("sox -R -D -n -r 44100 -c 2 -b 16 '" + bursts +
                                 "' synth 2.5 whitenoise tremolo 2 100 vol 0.3"),
              0);
    // Must come last, since it reads the tones and bursts written above.
    ASSERT_EQ(corvane::test::Run("sox -D -m '" + tones + "' '" + bursts + "' '" + mix_ + "'"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static corvane::test::TempDir* dir_;
  static std::string sweep_;
  static std::string mix_;
};

corvane::test::TempDir* LameConformanceTest::dir_ = nullptr;
std::string LameConformanceTest::sweep_;
std::string LameConformanceTest::mix_;

TEST_F(LameConformanceTest, WithinTheFullAccuracyBoundOfBothReferences) {
  struct Case {
    const char* name;
    const char* args;
  };
  // Where -t is given, lame writes no info tag, so that file starts directly with audio.
  const Case cases[] = {
      {"joint", "-t -b 128 -m j"},
      {"v0", "-V 0"},
      {"v5", "-V 5"},
      {"stereo", "-m s"},
      {"mono", "-m m"},
      {"dual", "-m d"},
      {"b320", "-b 320"},
      {"lsf22", "--resample 22.05 -b 64"},
      {"lsf16", "--resample 16"},
      {"crc", "-p"},
      {"nores", "--nores"},
      {"allshort", "--allshort"},
      {"noshort", "--noshort"},
  };
  // Runs on across both sources, so no encode reuses a name: 13 cases on the sweep give case0 to
  // case12, and the mix starts at case13.
  int index = 0;
  for (const std::string& wav : {sweep_, mix_}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wav == sweep_ ? " sweep" : " mix"));
      const std::string path = Lame(*dir_, wav, c.args, "case" + std::to_string(index++) + ".mp3");
      ASSERT_FALSE(path.empty());
      const ProbeResult probe = Ffprobe(*dir_, path);
      ASSERT_GT(probe.frames, 0);
      const int channels = probe.channels;
      const ReferenceDecode mpg123 = DecodeWithMpg123(*dir_, path, channels);
      const ReferenceDecode ffmpeg = DecodeWithFfmpeg(*dir_, path, channels);
      ASSERT_FALSE(mpg123.samples.empty());
      ASSERT_EQ(mpg123.samples.size(), ffmpeg.samples.size());
      // The references are held to the bound against each other first. If they disagreed, a
      // failure of our decoder against one of them would prove nothing.
      const Accuracy between = MeasureReferences(mpg123, ffmpeg);
      ASSERT_TRUE(between.Passes()) << "references disagree: " << Describe(between);

      const Planar ours = DecodeAll(path);
      // An MPEG-1 Layer III frame (32 kHz and up) holds 1152 samples per channel, an MPEG-2 one
      // 576, so the lsf22 case at 22050 Hz uses 576.
      const std::size_t samplesPerFrame = probe.sampleRate >= 32000 ? 1152 : 576;
      // If the first frame is reported past offset 0, our output is expected to start with one
      // extra frame of exact zeros that the references lack.
      const std::size_t skip = probe.firstFrameOffset > 0 ? samplesPerFrame : 0;
      const std::size_t referenceFrames =
          mpg123.samples.size() / static_cast<std::size_t>(channels);
      // Measure stops at the shorter input, so a wrong length would not show up there.
      EXPECT_EQ(ours.left.size(), referenceFrames + skip);
      for (std::size_t k = 0; k < skip; ++k) {
        ASSERT_EQ(ours.left[k], 0.0f);
        ASSERT_EQ(ours.right[k], 0.0f);
      }
      // Both output channels are checked for mono files too; Measure then takes the reference's
      // only channel each time.
      for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& samples = channel == 0 ? ours.left : ours.right;
        for (const ReferenceDecode* reference : {&mpg123, &ffmpeg}) {
          const Accuracy accuracy = Measure(samples, skip, *reference, channel);
          EXPECT_TRUE(accuracy.Passes()) << (reference == &mpg123 ? "mpg123" : "ffmpeg")
                                         << " channel " << channel << ": " << Describe(accuracy);
        }
      }
      // Exact equality, not the bound: a mono stream has to reach both outputs as the same values.
      if (channels == 1) {
        EXPECT_EQ(ours.left, ours.right);
      }
    }
  }
}

// lame's default file carries an info frame: one frame of exact zeros, then mpg123's samples.
TEST_F(LameConformanceTest, DefaultFileStartsWithTheInfoFrameAsSilence) {
  const std::string path = Lame(*dir_, mix_, "", "default.mp3");
  ASSERT_FALSE(path.empty());
  const ReferenceDecode mpg123 = DecodeWithMpg123(*dir_, path, 2);
  const Planar ours = DecodeAll(path);
  // The reference is interleaved stereo, hence the division by 2; 1152 is the info frame. Being an
  // assertion, it also guards the indexing below.
  ASSERT_EQ(ours.left.size(), mpg123.samples.size() / 2 + 1152);
  for (int k = 0; k < 1152; ++k) {
    ASSERT_EQ(ours.left[k], 0.0f);
    ASSERT_EQ(ours.right[k], 0.0f);
  }
  for (int channel = 0; channel < 2; ++channel) {
    const Accuracy accuracy = Measure(channel == 0 ? ours.left : ours.right, 1152, mpg123, channel);
    EXPECT_TRUE(accuracy.Passes()) << Describe(accuracy);
  }
}

}  // namespace
}  // namespace corvane::audio::mp3::test
