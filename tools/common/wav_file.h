#pragma once
// RIFF/WAVE files of 32-bit IEEE float samples, as the test drivers write their renders.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::tools {

// The largest "data" chunk a RIFF file of 32-bit sizes holds beside its 58 header bytes.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xffffffffull - 64;

// Writes interleaved frames of the given channel count; false when the file cannot be written or
// the samples do not fit a RIFF file.
bool WriteFloatWav(const std::string& path, const std::vector<float>& interleaved,
                   std::uint32_t channels, std::uint32_t rate);

}  // namespace corvane::tools
