// The whole engine renders a MIDI score bit-identically whatever the host's block size: pads laid
// in the model on a sox-made song, notes at frames that fall inside blocks of every size tried,
// the metronome off.
#include <gtest/gtest.h>

#include "audio_engine_fixture.h"

namespace corvane::quillfin::engine::test {
namespace {

using corvane::test::NoteOff;
using corvane::test::NoteOn;

TEST_F(AudioEngineTest, AScoreRendersBitIdenticallyForEveryHostBlockSize) {
  model::SlicePalette& palette = *song->GetSlicePalette();
  for (unsigned pad = 0; pad < 6; ++pad) {
    model::Slice& slice = LaySlice(*palette.GetSlicePad(pad), 0.2 * pad, 0.2 * pad + 0.5);
    slice.level.Set(-3.0 * pad);
    slice.filterFrequency.Set(pad % 2 == 0 ? 1166.19 : 400.0 + 700.0 * pad);
    slice.outputChannel.Set(pad % 3);
  }
  std::vector<corvane::test::ScoreEvent> score;
  for (int i = 0; i < 24; ++i) {
    const std::int64_t frame = 997 * i + (i * 331) % 127;
    score.push_back(NoteOn(frame, 36 + i % 6, 40 + (i * 13) % 87));
    if (i % 3 == 2) score.push_back(NoteOff(frame + 4001, 36 + (i - 1) % 6));
  }
  std::sort(score.begin(), score.end(),
            [](const auto& a, const auto& b) { return a.frame < b.frame; });
  driver.Prepare(4096);

  std::vector<std::vector<float>> reference;
  for (const int block : {1, 64, 333, 512, 4096}) {
    SCOPED_TRACE(block);
    Install();
    const auto out = driver.Render(score, 36000, block);
    driver.Install(nullptr);
    engine.reset();
    if (reference.empty()) {
      reference = out;
      float peak = 0.0f;
      for (int c = 0; c < 6; ++c)
        for (float v : out[static_cast<std::size_t>(c)]) peak = std::max(peak, std::abs(v));
      EXPECT_GT(peak, 0.05f) << "the pads sound on the first three buses";
      continue;
    }
    for (int c = 0; c < kChannels; ++c)
      EXPECT_EQ(out[static_cast<std::size_t>(c)], reference[static_cast<std::size_t>(c)]) << c;
  }
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
