// Ten minutes of output at speeds 0, 16 and −1 from a sample strewn with not-a-number, infinite
// and huge frames: every output frame stays finite, and the output does not fall silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/vorn_audio_source.h"

namespace corvane::audio {
namespace {

constexpr double kRate = 44100.0;
// Four seconds, 176400 frames, so the positions 0.25 and 3.9 used below both lie inside the
// sample.
constexpr std::uint64_t kSampleFrames = 4 * 44100;

std::shared_ptr<AudioCacheSample> StrewnSample() {
  auto cache = std::make_shared<AudioCache>("endurance", kRate, kSampleFrames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  std::uint32_t noise = 12345;
  for (std::uint64_t first = 0; first < kSampleFrames; first += 8192) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, kSampleFrames - first);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t k = first + i;
      // Unsigned arithmetic wraps at 2^32, so this sequence from a fixed seed is the same on every
      // run.
      noise = noise * 1664525u + 1013904223u;
      float left = static_cast<float>(0.5 * std::sin(0.0712 * static_cast<double>(k)));
      // The upper 24 bits fit a float exactly; dividing by 2^24 and taking away 0.5 gives values
      // from -0.5 up to, but not including, 0.5.
      float right = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
      // These four lines run in order and a later one wins: frame 0 matches them all and ends as
      // minus infinity on the left and 3e38 on the right.
      if (k % 4999 == 0) left = std::numeric_limits<float>::quiet_NaN();
      if (k % 7001 == 0) right = std::numeric_limits<float>::infinity();
      if (k % 9973 == 0) left = -std::numeric_limits<float>::infinity();
      // Finite, but so near the float limit that adding two of them in single precision overflows.
      if (k % 12007 == 0) right = 3e38f;
      chunk.GetChannel(0)[i] = left;
      chunk.GetChannel(1)[i] = right;
    }
    cache->GetAudioChunkCache().Write(
        first, AudioBufferView::FrameRange(AudioBufferView(chunk), 0, count));
  }
  return std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
}

class VornEndurance : public ::testing::TestWithParam<double> {};

TEST_P(VornEndurance, TenMinutesStayFinite) {
  const double speed = GetParam();
  VornAudioSource source;
  source.Prepare(1024, kRate);
  source.SetSample(StrewnSample());
  source.SetSpeed(speed);
  source.SetPitchRatio(1.5);
  source.SetPosition(speed < 0.0 ? 3.9 : 0.25);
  AudioBuffer out(2, 1024);
  const AudioBufferView all(out);
  // 26460000 frames in blocks of 1024, rounded down: 25839 blocks.
  const auto blocks = static_cast<std::uint64_t>(600.0 * kRate / 1024.0);
  std::uint64_t loud = 0;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    source.Render(all);
    float peak = 0.0f;
    for (std::uint64_t c = 0; c < 2; ++c) {
      const float* p = out.GetChannel(c);
      for (std::uint64_t i = 0; i < 1024; ++i) {
        // Checked before the peak is taken, since std::max would keep the old peak and hide a NaN.
        // FAIL also leaves the test at the first bad frame.
        if (!std::isfinite(p[i]))
          FAIL() << "speed " << speed << ", block " << block << ", frame " << i;
        peak = std::max(peak, std::fabs(p[i]));
      }
    }
    if (peak > 1e-3f) ++loud;
    // Played past either end of the sample: back into it.
    const double position = source.GetPosition();
    // At speed 16 a block covers 16384 sample frames, about 0.37 s, so without the jump back the
    // sample would be over after about ten blocks.
    if (position > 3.9 || position < 0.1) source.SetPosition(speed < 0.0 ? 3.9 : 0.25);
  }
  EXPECT_GT(loud, blocks / 2) << speed;
}

INSTANTIATE_TEST_SUITE_P(Speeds, VornEndurance, ::testing::Values(0.0, 16.0, -1.0));

}  // namespace
}  // namespace corvane::audio
