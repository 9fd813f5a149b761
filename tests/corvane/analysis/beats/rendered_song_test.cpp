// Rendered click tracks (sox) with an accent every four beats, entering after 25 s of silence:
// the whole beat step finds the click period and puts the first beat of the music at the entry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "beat_chain.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

std::vector<std::vector<float>> ReadStereo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<float>> channels(2);
  float frame[2];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
    channels[0].push_back(frame[0]);
    channels[1].push_back(frame[1]);
  }
  return channels;
}

// Bars of four beats at bpm, a low thump on the first and high clicks on the others, after
// `silence` seconds; bars × 4 beats.
std::string RenderClicks(const test::TempDir& dir, double bpm, double silence, int bars) {
  const double beat = 60.0 / bpm;
  const std::string format = "-R -r 44100 -c 2 ";
  const std::string accent = dir / "accent.f32", click = dir / "click.f32", bar = dir / "bar.f32";
  const std::string song = dir / "song.f32";
  const std::string raw = " -r 44100 -c 2 -t f32 ";
  auto run = [](const std::string& command) { EXPECT_EQ(test::Run(command), 0) << command; };
  run("sox " + format + "-n -t f32 '" + accent +
      "' synth 0.1 sine 60 fade q 0.002 0.1 0.08 vol 0.9 pad 0 " + std::to_string(beat - 0.1));
  run("sox " + format + "-n -t f32 '" + click +
      "' synth 0.04 sine 1000 fade q 0.002 0.04 0.03 vol 0.3 pad 0 " + std::to_string(beat - 0.04));
  run("sox" + raw + "'" + accent + "'" + raw + "'" + click + "'" + raw + "'" + click + "'" + raw +
      "'" + click + "' -t f32 '" + bar + "'");
  run("sox" + raw + "'" + bar + "' -t f32 '" + song + "' repeat " + std::to_string(bars - 1) +
      " pad " + std::to_string(silence) + " 0");
  return song;
}

beats_test::BeatChain::Result Analyse(const std::vector<std::vector<float>>& audio) {
  beats_test::BeatChain chain(44100);
  for (std::size_t start = 0; start < audio[0].size(); start += 8192) {
    AnalysisBlock block;
    block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(8192, audio[0].size() - start));
    block.channelCount = 2;
    block.channels[0] = audio[0].data() + start;
    block.channels[1] = audio[1].data() + start;
    chain.Process(block);
  }
  return chain.Finish();
}

TEST(RenderedSong, FirstBeatLiesWithinOneBeatOfTheEntry) {
  struct Case {
    double bpm;
    int bars;
  };
  for (const Case& c : {Case{120, 20}, Case{100, 17}}) {
    SCOPED_TRACE(c.bpm);
    test::TempDir dir;
    const double entry = 25.0, beat = 60.0 / c.bpm;
    const auto audio = ReadStereo(RenderClicks(dir, c.bpm, entry, c.bars));
    ASSERT_GT(audio[0].size(), 61u * 44100);  // the downbeat search needs 60.1 s of both signals
    const auto result = Analyse(audio);
    ASSERT_GT(result.beats.size(), 20u);
    ASSERT_GE(result.first, 0);
    ASSERT_LT(static_cast<std::size_t>(result.first), result.beats.size());
    EXPECT_NEAR(result.beats[result.first], entry, beat);
    // The last strong step down lies in the last bar (the thump that opens it).
    ASSERT_GT(result.last, result.first);
    ASSERT_LT(static_cast<std::size_t>(result.last), result.beats.size());
    const double end = entry + 4 * beat * c.bars;
    EXPECT_NEAR(result.beats[result.last], end - 4 * beat, beat);
    // The beats of the music follow the clicks' period.
    const std::size_t from = result.first;
    ASSERT_GT(result.beats.size(), from + 10);
    for (std::size_t k = from + 1; k < from + 10; ++k) {
      EXPECT_NEAR(result.beats[k] - result.beats[k - 1], beat, 0.03) << k;
    }
  }
}

}  // namespace
}  // namespace corvane::analysis
