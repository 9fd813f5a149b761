#pragma once
// Test audio made by sox as raw interleaved float32, read back as planar channels and handed to
// analysers in blocks, as the analysis job does.

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/analysis/analysis_block.h"

namespace corvane::analysis::test_audio {

struct Audio {
  std::uint32_t channelCount = 0;
  std::vector<std::vector<float>> channels;
  std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Runs `sox -r <rate> -c <channels> <soxInput> -t f32 <path> <effects>` (soxInput e.g. "-n",
// effects e.g. "synth 2 sine 440") and reads the result; fails the test when sox fails.
Audio MakeWithSox(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                  const std::string& soxInput, const std::string& effects);
// Reads interleaved float32 samples.
Audio ReadRaw(const std::string& path, std::uint32_t channels);

// Calls process(block) for consecutive blocks of blockFrames frames (stride 1).
template <typename Process>
void Feed(const Audio& audio, std::size_t blockFrames, Process process) {
  for (std::size_t start = 0; start < audio.frames(); start += blockFrames) {
    AnalysisBlock block;
    block.frames = static_cast<std::uint32_t>(std::min(blockFrames, audio.frames() - start));
    block.channelCount = audio.channelCount;
    for (std::uint32_t c = 0; c < audio.channelCount; ++c)
      block.channels[c] = audio.channels[c].data() + start;
    process(block);
  }
}

// Runs the numpy model on a raw file and returns its lines split into numbers.
std::vector<std::vector<double>> Reference(const std::string& mode, const std::string& raw,
                                           std::uint32_t channels, double rate, std::uint64_t size);

}  // namespace corvane::analysis::test_audio
