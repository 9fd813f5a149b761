// Time-stretched voices make their next hop ahead, a step at a time over the blocks before it is
// due: through the sampler, on songs made by sox at the host's rate and at 44.1 kHz on a 48 kHz
// host, every score renders bit for bit as it does with each hop made when due, at host blocks
// from one frame to 4096, whatever changes while a hop is under way.
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/platform/denormals.h"
#include "stretch_scores.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

class StretchSpread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    for (int rate : {44100, 48000}) {
      const std::string tone = *dir_ / ("tone" + std::to_string(rate) + ".wav");
      const std::string noise = *dir_ / ("noise" + std::to_string(rate) + ".wav");
      const std::string song = *dir_ / ("song" + std::to_string(rate) + ".wav");
      const std::string r = std::to_string(rate);
      ASSERT_EQ(corvane::test::Run("sox -n -r " + r + " -b 16 -c 2 " + tone +
                                   " synth 3 sine 220-660 sine 331 tremolo 3 60"),
                0);
      ASSERT_EQ(corvane::test::Run("sox -n -r " + r + " -b 16 -c 2 " + noise +
                                   " synth 3 pinknoise vol 0.3"),
                0);
      ASSERT_EQ(corvane::test::Run("sox -m " + tone + " " + noise + " " + song), 0);
      (rate == 44100 ? song44_ : song48_) = test::WavSample(song);
    }
  }
  static void TearDownTestSuite() {
    song44_.reset();
    song48_.reset();
    delete dir_;
  }

  static void ExpectSameAtEveryBlockSize(const test::StretchScore& score) {
    platform::DenormalGuard denormals;
    for (std::uint64_t block : {1u, 17u, 64u, 100u, 256u, 512u, 4096u}) {
      SCOPED_TRACE(block);
      const std::vector<float> whenDue = test::RenderScore(score, block, {false});
      const std::vector<float> ahead = test::RenderScore(score, block, {true});
      ASSERT_EQ(ahead.size(), whenDue.size());
      std::size_t differing = 0;
      double energy = 0.0;
      for (std::size_t i = 0; i < ahead.size(); ++i) {
        differing += std::memcmp(&ahead[i], &whenDue[i], sizeof(float)) != 0;
        energy += static_cast<double>(whenDue[i]) * whenDue[i];
      }
      EXPECT_EQ(differing, 0u);
      EXPECT_GT(energy, 100.0);  // the score plays
    }
  }

  static corvane::test::TempDir* dir_;
  static std::shared_ptr<AudioCacheSample> song44_;
  static std::shared_ptr<AudioCacheSample> song48_;
};

corvane::test::TempDir* StretchSpread::dir_ = nullptr;
std::shared_ptr<AudioCacheSample> StretchSpread::song44_;
std::shared_ptr<AudioCacheSample> StretchSpread::song48_;

TEST_F(StretchSpread, PadsRenderAsWithEveryHopMadeWhenDue) {
  for (const auto& song : {song48_, song44_}) {
    SCOPED_TRACE(song->GetSampleRate());
    ExpectSameAtEveryBlockSize(test::PadsScore(song, 48000.0));
  }
}

TEST_F(StretchSpread, GlidesAndTempoSyncRenderAsWithEveryHopMadeWhenDue) {
  ExpectSameAtEveryBlockSize(test::GlideAndSyncScore(song44_, 48000.0));
}

// A hop is made ahead only while its settings hold: a new key undoes the steps made, and the hop is
// begun again from where it stood.
TEST_F(StretchSpread, TheNextHopIsMadeAheadAndUndoneWhenTheKeyChanges) {
  VornAudioSource source;
  source.Prepare(64, 48000.0);
  source.SetSample(song48_);
  source.SetPitchRatio(1.2);
  source.SetPosition(0.5);
  AudioBuffer out(2, 64);
  source.Render(AudioBufferView(out));  // the first hop, then two steps of the second
  const int first = source.GetNextHopStepsDone();
  EXPECT_GT(first, 0);
  source.Render(AudioBufferView(out));
  EXPECT_GT(source.GetNextHopStepsDone(), first);
  source.SetPitchRatio(1.2);  // unchanged: kept
  EXPECT_GT(source.GetNextHopStepsDone(), first);
  source.SetPitchRatio(1.3);
  EXPECT_EQ(source.GetNextHopStepsDone(), 0);
  source.Render(AudioBufferView(out));
  source.Render(AudioBufferView(out));
  EXPECT_EQ(source.GetNextHopStepsDone(), 1 + PhaseVocoder::kHopSteps);

  source.SetSpreadingHops(false);
  EXPECT_EQ(source.GetNextHopStepsDone(), 0);
  source.Render(AudioBufferView(out));
  EXPECT_EQ(source.GetNextHopStepsDone(), 0);
}

}  // namespace
}  // namespace corvane::audio
