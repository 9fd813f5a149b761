// Starts made ahead on the preparer's thread while the rendering thread strikes pads, changes their
// keys (so that starts find nothing made and ask for one) and takes the starts made, and hops made
// by the hop workers while the machine is busy: also run under ThreadSanitizer. Whatever the
// preparer and the workers have made when, the output is bit for bit that of a render that
// computes every start and hop when it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../stretch_scores.h"
#include "corvane/platform/denormals.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

using test::P;

// A 44.1 kHz stereo song of sox's synth effect.
std::shared_ptr<AudioCacheSample> SoxSong(const corvane::test::TempDir& dir,
                                          const std::string& synth) {
  const std::string path = dir / "song.wav";
  EXPECT_EQ(corvane::test::Run("sox -n -r 44100 -b 16 -c 2 " + path + " synth " + synth), 0);
  return test::WavSample(path);
}

TEST(StretchStartThreads, StartsMadeWhilePadsPlayLeaveTheOutputAsItWas) {
  corvane::test::TempDir dir;
  const auto source = SoxSong(dir, "2 sine 200-900 sine 300 tremolo 5 50");
  test::StretchScore score;
  score.rate = 48000.0;
  score.frames = 48000;
  for (int i = 0; i < 4; ++i) {
    auto pad = std::make_shared<AudioCacheSample>(source->GetAudioCache(), source->GetDefinition());
    pad->values = source->values;
    pad->values[P::START_POSITION] = 0.2 * i;
    pad->values[P::END_POSITION] = 0.2 * i + 1.0;
    pad->values[P::PITCH_SHIFTING_METHOD] = 0;
    pad->values[P::PITCH_SEMITONE_OFFSET] = i;
    score.samples.push_back(pad);
  }
  using E = test::ScoreEvent;
  for (int k = 0; k < 20; ++k) {
    const std::int64_t at = 2400 * k;
    score.events.push_back({at, E::PARAMETER, k % 4, P::PITCH_SEMITONE_OFFSET, (k / 4) % 3 * 2.0});
    for (int i = 0; i < 4; ++i) score.events.push_back({at + 1, E::NOTE_ON, 60 + i, 0, 0.8});
  }

  platform::DenormalGuard denormals;
  const std::vector<float> expected = test::RenderScore(score, 64, {false, false, {}, {}});
  std::vector<float> ahead;
  std::thread audio([&] {
    platform::DenormalGuard guard;
    ahead = test::RenderScore(score, 64, {true, true, {}, {}});
  });
  audio.join();
  ASSERT_EQ(ahead.size(), expected.size());
  EXPECT_EQ(std::memcmp(ahead.data(), expected.data(), ahead.size() * sizeof(float)), 0);
}

// Hops handed to the hop workers while the machine is kept busy, so that the workers are often
// late and the rendering thread makes those hops itself, or begins them and then takes the
// worker's: whoever made each hop, pads struck together, re-struck, re-keyed, sought and stolen
// render bit for bit as with every hop made when due.
TEST(StretchStartThreads, HopsOfBusyWorkersLeaveTheOutputAsItWas) {
  corvane::test::TempDir dir;
  const test::StretchScore score =
      test::PadsScore(SoxSong(dir, "3 sine 220-660 sine 331 tremolo 3 60"), 48000.0);
  platform::DenormalGuard denormals;
  const std::vector<float> expected = test::RenderScore(score, 64, {false, false, {}, {}});
  std::atomic<bool> busy{true};
  std::vector<std::thread> hogs;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i) {
    hogs.emplace_back([&busy] {
      volatile double x = 1.0;
      while (busy.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    });
  }
  const std::vector<float> ahead = test::RenderScore(score, 64, {true, true, {}, {}});
  busy.store(false);
  for (std::thread& hog : hogs) hog.join();
  ASSERT_EQ(ahead.size(), expected.size());
  EXPECT_EQ(std::memcmp(ahead.data(), expected.data(), ahead.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace corvane::audio
