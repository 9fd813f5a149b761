// The whole onset path on a click track made by sox: the same candidates whatever the block size
// the song arrives in, and the click period found.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <vector>

#include "onset_chain.h"
#include "support/temp_dir.h"

namespace corvane::analysis {
namespace {

// Splits interleaved 32-bit float pairs into two channels. An incomplete pair at the end is
// dropped, and a file that cannot be opened gives two empty channels.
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

struct Candidates {
  std::vector<std::vector<std::uint8_t>> indices;
  std::vector<std::vector<float>> scores;
};

// Runs a new chain over the song, so no state passes between block sizes. The blocks point into
// the audio without copying it.
Candidates Analyse(const std::vector<std::vector<float>>& audio, std::size_t blockFrames) {
  onset_test::OnsetChain chain(44100);
  for (std::size_t start = 0; start < audio[0].size(); start += blockFrames) {
    AnalysisBlock block;
    // The last block is shorter: 50 s in blocks of 8192 leaves 1352 frames.
    block.frames = static_cast<std::uint32_t>(std::min(blockFrames, audio[0].size() - start));
    block.channelCount = 2;
    block.channels[0] = audio[0].data() + start;
    block.channels[1] = audio[1].data() + start;
    chain.Process(block);
  }
  chain.Finish();
  return {chain.indices, chain.scores};
}

TEST(OnsetChain, SameCandidatesForBlocksOf8192And4096And1000Frames) {
  test::TempDir dir;
  // 120 BPM clicks for 50 s: a lag of 86.13 detection frames.
  const std::string path = dir / "clicks.f32";
  // Each click is 0.02 s of tone and 0.48 s of silence, played once and repeated 99 times: 100 *
  // 0.5 s = 50 s.
  ASSERT_EQ(test::Run("sox -R -r 44100 -c 2 -n -t f32 '" + path +
                      "' synth 0.02 sine 1000 fade 0 0.02 0.015 pad 0 0.48 repeat 99"),
            0);
  const auto audio = ReadStereo(path);
  ASSERT_EQ(audio[0].size(), 50u * 44100);

  const Candidates expected = Analyse(audio, 8192);
  // Two detection samples per spectrum: 2204488 / 512 rounds down to 4305, plus 1 is 4306 spectra
  // and 8612 analysed frames.
  ASSERT_EQ(expected.indices.size(), 2 * ((50 * 44100 - 512) / 512 + 1));
  std::map<int, int> topLags;
  for (std::size_t f = 0; f < expected.scores.size(); ++f) {
    const auto& scores = expected.scores[f];
    // A frame without candidates has no top score, and indexing with its position would read past
    // the end.
    if (scores.empty()) continue;
    const auto top = std::max_element(scores.begin(), scores.end()) - scores.begin();
    // Indices count from the minimum lag of 57, so index 29 is lag 86. Each frame casts one vote.
    ++topLags[57 + expected.indices[f][top]];
  }
  const auto best =
      std::max_element(topLags.begin(), topLags.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_NEAR(best->first, 86, 1);

  // 4096 is a multiple of the 512-sample hop and 1000 is not, so hops also straddle calls. The
  // scores must be equal bit for bit.
  for (std::size_t block : {4096u, 1000u}) {
    SCOPED_TRACE(block);
    const Candidates chain = Analyse(audio, block);
    EXPECT_EQ(chain.indices, expected.indices);
    EXPECT_EQ(chain.scores, expected.scores);
  }
}

}  // namespace
}  // namespace corvane::analysis
