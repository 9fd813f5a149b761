// Whatever the host's block size, a MIDI score renders bit for bit the same: chords, steals past
// the 16 voices, a reversed slice, both pitch-shifting methods, and keyboard mode. Commands are
// given before the first block only (they apply at block starts), and the metronome's clicks land
// within one frame.
#include <gtest/gtest.h>

#include <vector>

#include "sampler_controller_fixture.h"

namespace corvane::quillfin::engine::test {
namespace {

using corvane::test::NoteOff;
using corvane::test::NoteOn;
using corvane::test::ScoreEvent;

struct Setup {
  const char* name;
  int keyboardPad;
};

class BlockSizes : public testing::TestWithParam<Setup> {};

std::vector<std::vector<float>> RenderScore(const Setup& setup, int block) {
  struct Controller : SamplerControllerTest {
    void TestBody() override {}
  } f;
  f.audio().SetMomentary(true);
  for (int pad = 0; pad < 12; ++pad) {
    // Even pads through the phase vocoder at +3 semitones, odd ones resampled; pad 5 reversed.
    const double start = pad == 5 ? 3.0 : 0.1 + 0.2 * pad;
    const double end = pad == 5 ? 2.2 : start + 0.9;
    auto sample = f.MakePad(pad, start, end, static_cast<unsigned>(pad % 3));
    sample->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] = pad % 2 == 0 ? 0.0 : 1.0;
    sample->values[StandardSampleDefinition::PITCH_SEMITONE_OFFSET] = pad % 2 == 0 ? 3.0 : 0.0;
    sample->values[StandardSampleDefinition::RELEASE] = 0.05;
    f.audio().AddSample(sample, pad);
  }
  if (setup.keyboardPad != -1) f.audio().SetKeyboardModeIndex(setup.keyboardPad);
  std::vector<ScoreEvent> score;
  // Chords of four, every 3,001 frames, each note held 7,003 frames: up to 12 voices at once,
  // then a burst of 20 notes in one frame that steals.
  for (int k = 0; k < 12; ++k) {
    for (int n = 0; n < 4; ++n) {
      const int note = 36 + (k * 5 + n * 3) % 12;
      score.push_back(NoteOn(3001 * k + 17 * n, note, 40 + 7 * n));
      score.push_back(NoteOff(3001 * k + 17 * n + 7003, note));
    }
  }
  for (int n = 0; n < 20; ++n) score.push_back(NoteOn(40000, 36 + n % 12, 100));
  for (int n = 0; n < 12; ++n) score.push_back(NoteOff(52000, 36 + n));
  std::stable_sort(score.begin(), score.end(),
                   [](const ScoreEvent& a, const ScoreEvent& b) { return a.frame < b.frame; });
  auto out = f.Render(score, 60000, block);
  out.resize(6);  // the three buses in use
  return out;
}

TEST_P(BlockSizes, AScoreRendersBitForBitAlikeInEveryHostBlockSize) {
  const auto reference = RenderScore(GetParam(), 512);
  bool sounded = false;
  for (const auto& channel : reference) sounded |= !AllZero(channel);
  ASSERT_TRUE(sounded);
  for (const int block : {1, 64, 333, 4096}) {
    SCOPED_TRACE(block);
    const auto out = RenderScore(GetParam(), block);
    for (std::size_t c = 0; c < reference.size(); ++c) {
      std::size_t first = reference[c].size();
      for (std::size_t i = 0; i < reference[c].size(); ++i) {
        if (out[c][i] != reference[c][i]) {
          first = i;
          break;
        }
      }
      EXPECT_EQ(first, reference[c].size()) << "channel " << c << " differs from frame " << first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockSizes,
                         testing::Values(Setup{"pads", -1}, Setup{"keyboard", 4}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane::quillfin::engine::test
