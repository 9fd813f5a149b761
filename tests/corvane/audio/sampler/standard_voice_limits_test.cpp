// Sample parameters at the ends of what a double holds: positions, seeks and loop points of
// ±1e300, gains of 1e300, and every other parameter likewise, in the sample and set while
// playing, through both sources. No conversion overflows (the sanitizer build checks every one)
// and the audio stays finite and within the gain limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corvane/audio/frame_limits.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using test::P;

// A second of a 440 Hz tone at half scale, made by sox, as a sample played from start to end.
std::shared_ptr<AudioCacheSample> SoxTone() {
  const corvane::test::TempDir dir;
  return test::WavSample(corvane::test::MakeSoxFile(dir, "tone.wav", "-r 44100 -c 2 -b 16",
                                                    "synth 1 sine 440 vol 0.5"));
}

TEST(StandardVoiceLimits, ExtremeParametersGiveFiniteAudioWithinTheGainLimit) {
  const auto sample = SoxTone();
  const std::vector<double> defaults = sample->values;
  platform::DenormalGuard denormals;
  AudioBuffer out(2, 256);
  const AudioBufferView all(out);
  StandardVoice voice;
  voice.Prepare(256, 48000.0);
  for (int method : {0, 1}) {
    for (std::uint32_t index = 0; index < P::PLAYHEAD_POSITION; ++index) {
      if (index == P::PITCH_SHIFTING_METHOD) continue;
      for (double value : {1e300, -1e300, 1e30, -3e9}) {
        SCOPED_TRACE(testing::Message()
                     << "method " << method << ", parameter " << index << " = " << value);
        sample->values = defaults;
        sample->values[P::PITCH_SHIFTING_METHOD] = method;
        sample->values[index] = value;
        voice.Start(sample, 60, 1.0);
        float peak = 0.0f;
        bool finite = true;
        for (int block = 0; block < 60; ++block) {
          if (block == 20) voice.SetParameter(index, value);
          if (block == 40) voice.Release(1.0);
          if (voice.GetState() != Voice::VoiceImpl::PLAYING) break;
          AudioBufferView view = all;
          voice.Render(view);
          for (std::uint64_t c = 0; c < 2; ++c)
            for (std::uint64_t i = 0; i < out.GetNumFrames(); ++i) {
              const float v = out.GetChannel(c)[i];
              finite = finite && std::isfinite(v);
              peak = std::max(peak, std::fabs(v));
            }
        }
        EXPECT_TRUE(finite);
        // A full-scale sample (0.5 here) times the largest gain, with the resampler's ripple.
        EXPECT_LE(peak, 0.5 * kMaxGain * 1.2);
        if (voice.GetState() != Voice::VoiceImpl::IDLE) voice.Stop();
      }
    }
  }
  log::DrainRealtimeLog();
}

// A slice of no length plays its 3 ms end fade from its start, the same in blocks of any size.
TEST(StandardVoiceLimits, AZeroLengthSliceFadesTheSameWhateverTheBlocks) {
  const auto sample = SoxTone();
  platform::DenormalGuard denormals;
  for (int method : {0, 1}) {
    for (double at : {0.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", at " << at);
      sample->values[P::PITCH_SHIFTING_METHOD] = method;
      sample->values[P::START_POSITION] = sample->values[P::END_POSITION] = at;
      std::vector<float> reference;
      for (std::uint64_t block : {4096, 1, 7, 100, 333}) {
        SCOPED_TRACE(block);
        StandardVoice voice;
        voice.Prepare(block, 48000.0);
        voice.Start(sample, 60, 1.0);
        AudioBuffer out(2, block);
        std::vector<float> left;
        while (left.size() < 4096) {
          AudioBufferView view(out);
          view.Clear();
          if (voice.GetState() == Voice::VoiceImpl::PLAYING) voice.Render(view);
          left.insert(left.end(), out.GetChannel(0), out.GetChannel(0) + block);
        }
        left.resize(4096);
        if (reference.empty()) {
          reference = left;
          // 144 frames of fade at 48 kHz, then silence.
          EXPECT_NE(reference[0], 0.0f);
          for (std::size_t i = 144; i < reference.size(); ++i) ASSERT_EQ(reference[i], 0.0f) << i;
        }
        EXPECT_TRUE(left == reference);
      }
    }
  }
}

// The clamps themselves: one truncation for every frame count and position.
TEST(StandardVoiceLimits, FramesSecondsAndGainsAreLimitedWhereTheyEnter) {
  struct Case {
    double in;
    std::int64_t frames;
    double seconds, gain;
  };
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {0.0, 0, 0.0, 0.0},
      {-0.9, 0, -0.9, -0.9},
      {1234.99, 1234, 1234.99, kMaxGain},
      {1e300, kMaxFrames, kMaxSeconds, kMaxGain},
      {-1e300, -kMaxFrames, -kMaxSeconds, -kMaxGain},
      {inf, kMaxFrames, kMaxSeconds, kMaxGain},
      {-inf, -kMaxFrames, -kMaxSeconds, -kMaxGain},
      {nan, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TruncateFrames(c.in), c.frames);
    EXPECT_EQ(LimitSeconds(c.in), c.seconds);
    EXPECT_EQ(LimitGain(c.in), c.gain);
  }
  // Any two positions add and subtract within 64 bits.
  EXPECT_LT(static_cast<double>(kMaxFrames) * 4, 9.2e18);
}

}  // namespace
}  // namespace corvane::audio
