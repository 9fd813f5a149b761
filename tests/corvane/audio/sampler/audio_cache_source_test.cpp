// The audio cache source: direct reads, resampled positions, limits of the step, reads outside the
// sample and over missing audio, loops and their crossfades, releasing a loop, independence from
// the host block size, and the quality the resampler's kernel gives through it.
#include "corvane/audio/sampler/audio_cache_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "corvane/log/realtime_log.h"
#include "source_test_support.h"
#include "support/log_capture.h"
#include "support/tone_measure.h"

namespace corvane::audio {
namespace {

using test::MakeSample;
using test::RampSample;
using test::RenderInBlocks;

// Depends on k and seed alone, so the samples and the expected values can each compute it. A
// negative k wraps to a large unsigned value, which is well defined, but a sample gives zeros
// below frame 0, so a test that reads there has to expect zeros itself.
float Noise(std::int64_t k, unsigned seed) {
  // A fixed pseudo-random value per frame, so that any frame can be told from any other.
  std::uint64_t x = static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull + seed;
  // A product carries changes only towards the higher bits; each shift and xor brings them back
  // down, so that neighbouring frames get values with no visible relation.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  // The shift keeps 53 bits, as many as a double holds exactly, and dividing by 2^53 puts them in
  // [0, 1). Doubling and subtracting 1 spreads them over −1 to 1: a half becomes 0, a quarter
  // −0.5.
  return static_cast<float>(static_cast<double>(x >> 11) / 9007199254740992.0 * 2.0 - 1.0);
}

// A buffer whose frames are all 7: whatever a render leaves unwritten shows.
AudioBuffer Garbage(std::uint64_t frames) {
  AudioBuffer buffer(2, frames);
  for (std::uint64_t i = 0; i < frames; ++i)
    buffer.GetChannel(0)[i] = buffer.GetChannel(1)[i] = 7.0f;
  return buffer;
}

// Left uses seed 1 and right seed 2, so swapped or duplicated channels show. Expected values must
// use the same seeds, Noise(k, 1) for channel 0.
std::shared_ptr<AudioCacheSample> NoiseSample(std::uint64_t frames, double rate = 44100.0) {
  return MakeSample(
      frames, rate, [](std::int64_t k) { return Noise(k, 1); },
      [](std::int64_t k) { return Noise(k, 2); });
}

// The playback rate is the size of speed times pitch, without direction and without the ratio of
// the rates: 1.5 × 2 gives 3 and −0.5 × 2 gives 1. The previous speed is the one the last SetSpeed
// replaced, 1 at first.
TEST(AudioCacheSource, StepIsSampleRateOverOutputRateTimesSpeedAndPitch) {
  AudioCacheSource source;
  source.Prepare(512, 48000.0);
  source.SetSample(RampSample(100000, 44100.0));
  source.SetSpeed(1.5);
  source.SetPitchRatio(2.0);
  EXPECT_DOUBLE_EQ(source.GetPlaybackRate(), 3.0);
  EXPECT_DOUBLE_EQ(source.GetPreviousSpeed(), 1.0);
  source.SetSpeed(-0.5);
  EXPECT_DOUBLE_EQ(source.GetPreviousSpeed(), 1.5);
  EXPECT_DOUBLE_EQ(source.GetPlaybackRate(), 1.0);
  source.SetSpeed(1.5);
  source.SetPosition(1.0);
  EXPECT_EQ(source.GetFramePosition(), 44100);
  RenderInBlocks(source, 1000, 500);
  // 44100 / 48000 × 1.5 × 2 = 2.75625 frames per output frame.
  EXPECT_NEAR(source.GetReaderPosition(), 44100.0 + 1000 * 2.75625, 1e-6);
  // The reader has advanced 2756.25 frames, to 46856.25. The frame position drops the fraction,
  // and the position in seconds comes from that whole frame, not from the reader.
  EXPECT_EQ(source.GetFramePosition(), 44100 + 2756);
  EXPECT_NEAR(source.GetPosition(), (44100 + 2756) / 44100.0, 1e-12);
  source.SetRateMode(1);
  EXPECT_EQ(source.GetRateMode(), 1);
}

TEST(AudioCacheSource, AtUnitStepReadsTheFramesDirectlyForwardsAndBackwards) {
  const auto sample = NoiseSample(30000);
  const ChunkCache& audio = sample->GetAudioCache()->GetAudioChunkCache();
  AudioBuffer expected(2, 20000);
  AudioBufferView expectedView(expected);
  // Frames 0 … 19999 cover both directions: forwards from 15000 the 5000 outputs end at 19999,
  // backwards they run from 14999 down to 10000.
  audio.Read(0, expectedView);

  for (double speed : {1.0, -1.0}) {
    SCOPED_TRACE(speed);
    AudioCacheSource source;
    source.Prepare(512, 44100.0);
    source.SetSample(sample);
    source.SetPosition(15000 / 44100.0);
    source.SetSpeed(speed);
    const AudioBuffer out = RenderInBlocks(source, 5000, 333);
    for (std::uint64_t i = 0; i < 5000; ++i) {
      const std::uint64_t frame =
          speed > 0 ? 15000 + i : 15000 - 1 - i;  // backwards: position − 1 first
      // At a step of ±1 nothing is interpolated, so the bytes must match the cache's own frames;
      // comparing bytes also tells −0 from 0, which == does not.
      ASSERT_EQ(std::memcmp(&out.GetChannel(0)[i], &expected.GetChannel(0)[frame], sizeof(float)),
                0)
          << i;
      ASSERT_EQ(std::memcmp(&out.GetChannel(1)[i], &expected.GetChannel(1)[frame], sizeof(float)),
                0)
          << i;
    }
    EXPECT_EQ(source.GetFramePosition(), speed > 0 ? 20000 : 10000);
    EXPECT_EQ(source.GetReaderPosition(), speed > 0 ? 20000.0 : 10000.0);
  }
}

// A ramp turns a reading position into a value: each frame adds 1e-4 on the left and takes it away
// on the right, so an error in value shows the error in position. The farthest case moves 12000
// frames from frame 50000, well inside the 120000, so the sample's edges play no part.
TEST(AudioCacheSource, ResampledFramesReadTheirPositionsOfARamp) {
  // Forwards an output frame at reader position P is centred on frame P − 1, backwards on P: one
  // frame behind the direct read in the playing direction either way.
  struct Case {
    double sampleRate;
    double outputRate;
    double speed;
    double pitch;
  };
  const Case cases[] = {{44100, 44100, 0.5, 1.0},  {44100, 48000, 1.0, 1.0},
                        {44100, 44100, 1.0, 1.5},  {44100, 44100, 2.0, 1.0},
                        {44100, 44100, -1.3, 1.0}, {48000, 44100, -1.0, 1.7}};
  for (const Case& c : cases) {
    const double step = c.sampleRate / c.outputRate * c.speed * c.pitch;
    SCOPED_TRACE(step);
    AudioCacheSource source;
    source.Prepare(512, c.outputRate);
    source.SetSample(RampSample(120000, c.sampleRate));
    source.SetSpeed(c.speed);
    source.SetPitchRatio(c.pitch);
    const double start = 50000.25;
    source.SetPosition(50000 / c.sampleRate);
    // Seconds times the rate must come back as exactly 50000, since each expected value below
    // counts from this start.
    ASSERT_EQ(source.GetReaderPosition(), 50000.0);
    const std::uint64_t frames = 6000;
    const AudioBuffer out = RenderInBlocks(source, frames, 512);
    double worst = 0.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
      // At step 0.5 and i = 3 the position is 50001.5; forwards the output is centred on 50000.5,
      // so 5.00005 is expected.
      const double position = (start - 0.25) + step * static_cast<double>(i);
      const double expected = (step > 0 ? position - 1.0 : position) * 1e-4;
      worst = std::max(worst, std::fabs(out.GetChannel(0)[i] - expected));
      ASSERT_NEAR(out.GetChannel(0)[i], expected, 1e-4) << i;
      ASSERT_NEAR(out.GetChannel(1)[i], -expected, 1e-4) << i;
    }
    // The limit of 1e-4 per frame equals one whole frame of the ramp; the worst error on the left
    // is held to a tenth of a frame.
    EXPECT_LT(worst, 1e-5);
    EXPECT_NEAR(source.GetReaderPosition(), 50000.0 + step * frames, 1e-6);
  }
}

TEST(AudioCacheSource, SpeedZeroIsSilenceAndKeepsThePosition) {
  AudioCacheSource source;
  source.Prepare(256, 44100.0);
  source.SetSample(NoiseSample(20000));
  source.SetPosition(0.1);
  const std::int64_t before = source.GetFramePosition();
  // Noise lies around frame 4410, so a source that held its last frame at speed 0 instead of going
  // silent would fail.
  source.SetSpeed(0.0);
  const AudioBuffer out = RenderInBlocks(source, 1000, 256);
  for (std::uint64_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(out.GetChannel(0)[i], 0.0f);
    EXPECT_EQ(out.GetChannel(1)[i], 0.0f);
  }
  EXPECT_EQ(source.GetFramePosition(), before);
}

TEST(AudioCacheSource, StepsBeyond100ReadAt100) {
  for (double speed : {250.0, -1e9}) {
    SCOPED_TRACE(speed);
    AudioCacheSource source;
    source.Prepare(256, 44100.0);
    source.SetSample(RampSample(200000));
    source.SetPosition(100000 / 44100.0);
    source.SetSpeed(speed);
    RenderInBlocks(source, 500, 256);
    // 500 outputs at a step of 100 move 50000 frames, to 150000 or 50000, both within the sample.
    // The limit keeps the direction, so −1e9 reads as −100.
    EXPECT_NEAR(source.GetReaderPosition(), 100000.0 + (speed > 0 ? 100.0 : -100.0) * 500, 1e-6);
  }
}

TEST(AudioCacheSource, NoSampleOrNoAudioIsSilence) {
  AudioCacheSource source;
  source.Prepare(256, 44100.0);
  // The 7s make sure the silence is written by Render and not left over from a fresh buffer.
  AudioBuffer out = Garbage(256);
  source.Render(AudioBufferView(out));  // no sample
  for (std::uint64_t i = 0; i < 256; ++i) EXPECT_EQ(out.GetChannel(0)[i], 0.0f);
  EXPECT_EQ(source.GetPosition(), 0.0);

  // Before frame 0 and past the end the frames are zeros; the rest is the audio.
  const auto sample = NoiseSample(1000);
  source.SetSample(sample);
  source.SetPosition(-100 / 44100.0);
  // Starting at frame −100, 1300 outputs take in 100 frames before the sample, its 1000 frames and
  // 200 after its end.
  const AudioBuffer edges = RenderInBlocks(source, 1300, 256);
  for (std::uint64_t i = 0; i < 1300; ++i) {
    const std::int64_t frame = static_cast<std::int64_t>(i) - 100;
    const float expected = frame >= 0 && frame < 1000 ? Noise(frame, 1) : 0.0f;
    ASSERT_EQ(edges.GetChannel(0)[i], expected) << i;
  }

  // A read that reaches audio not yet decoded is silent as a whole.
  const auto holey = MakeSample(
      30000, 44100.0, [](std::int64_t) { return 0.5f; }, [](std::int64_t) { return 0.5f; }, {1});
  AudioCacheSource gap;
  gap.Prepare(256, 44100.0);
  gap.SetSample(holey);
  gap.SetPosition(8000 / 44100.0);
  // One block makes this one read, so frames 8000 … 8191 are silent too, although their own chunk
  // has audio.
  const AudioBuffer crossing = RenderInBlocks(gap, 256, 256);  // frames 8000 … 8255 reach chunk 1
  for (std::uint64_t i = 0; i < 256; ++i) EXPECT_EQ(crossing.GetChannel(0)[i], 0.0f);
  // Frame 16384 is the first of chunk 2, so the audio is back once a read touches no missing
  // chunk.
  gap.SetPosition(16384 / 44100.0);
  const AudioBuffer after = RenderInBlocks(gap, 256, 256);
  for (std::uint64_t i = 0; i < 256; ++i) EXPECT_EQ(after.GetChannel(0)[i], 0.5f);
}

// The looped stream a direct forwards read gives from frame 0: the model of the loop.
std::vector<float> LoopModel(std::int64_t frames, std::int64_t start, std::int64_t end,
                             std::int64_t fade, int type, unsigned seed) {
  // The crossfade mixes in frames from start − fade on. These must lie inside the sample for the
  // model to hold, because Noise has values below frame 0 where the source gives zeros.
  std::vector<float> out;
  const std::int64_t length = end - start;
  std::int64_t x = 0;
  while (static_cast<std::int64_t>(out.size()) < frames) {
    if (x >= end) x = start + (x - end) % length;
    float value = Noise(x, seed);
    if (fade > 0 && x >= end - fade) {
      const std::int64_t z = x - (end - fade);
      // K falls from 1 to 0 across the fade. For the loop [3000, 5000) with a fade of 64, frame
      // 4936 has z = 0 and K = 1, all old audio; frame 4999 has z = 63 and K = 0, all of frame
      // 2999, so the jump to 3000 carries straight on. A fade of 1 would divide by zero and takes
      // K = 0 directly.
      const double K = fade > 1 ? 1.0 - static_cast<double>(z) / (fade - 1) : 0.0;
      const double pi = std::acos(-1.0);
      // Type 0 has gains whose squares add up to 1, type 1 gains that themselves add up to 1.
      const double in = type == 0 ? std::cos(K * pi / 2) : 1.0 - K;
      const double old = type == 0 ? std::sin(K * pi / 2) : K;
      // The gains are narrowed to float before the products because the tests compare for exact
      // equality, and products in double could round to a different float.
      value = static_cast<float>(in) * Noise(x - length, seed) + static_cast<float>(old) * value;
    }
    out.push_back(value);
    ++x;
  }
  return out;
}

TEST(AudioCacheSource, LoopsWithAndWithoutCrossfade) {
  struct Case {
    std::int64_t fade;
    int type;
    std::int64_t end = 5000;
  };
  // Loops of a few frames come round many times in one block.
  const Case cases[] = {{0, 0},    {1, 0},       {1, 1},       {64, 0},     {64, 1},
                        {1000, 0}, {0, 0, 3001}, {2, 1, 3003}, {3, 0, 3007}};
  const auto sample = NoiseSample(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "fade " << c.fade << " type " << c.type << " end " << c.end);
    AudioCacheSource source;
    source.Prepare(256, 44100.0);
    source.SetSample(sample);
    source.SetLoop(3000, c.end);
    source.SetCrossfade(c.fade, c.type);
    // No position is set, so output frame i is sample frame i up to the loop end, and the model,
    // which starts at 0, shares its index. With the end at 5000 the 9000 frames hold two rounds of
    // 2000; with the end at 3001 frame 3000 alone repeats.
    const AudioBuffer out = RenderInBlocks(source, 9000, 100);
    const std::vector<float> model = LoopModel(9000, 3000, c.end, c.fade, c.type, 1);
    for (std::int64_t i = 0; i < 9000; ++i) {
      ASSERT_EQ(out.GetChannel(0)[i], model[i]) << i;
    }
    // The fade's ends: the zone's first frame is the audio before the loop end, its last the
    // audio just before the loop start, its middle an equal-power or linear mix.
    if (c.fade == 64) {
      // In double, cos(π / 2) is about 6e-17 instead of 0, too small to change the float sum, so
      // exact equality holds at this end.
      EXPECT_EQ(out.GetChannel(0)[5000 - 64], Noise(5000 - 64, 1));
      EXPECT_EQ(out.GetChannel(0)[4999], Noise(2999, 1));
      // Frame 4968 is z = 32 of 0 … 63, so K is about 0.492. The mix is worked out in double here,
      // hence the tolerance below.
      const double K = 1.0 - 32.0 / 63.0;
      const double in = c.type == 0 ? std::cos(K * M_PI / 2) : 1.0 - K;
      const double old = c.type == 0 ? std::sin(K * M_PI / 2) : K;
      EXPECT_NEAR(out.GetChannel(0)[5000 - 32],
                  in * Noise(3000 - 32, 1) + old * Noise(5000 - 32, 1), 1e-6);
    }
    if (c.fade == 1) {
      EXPECT_EQ(out.GetChannel(0)[4999],
                Noise(2999, 1));  // the last frame is the one before the start
    }
    if (c.fade == 0 && c.end == 5000) {
      EXPECT_EQ(out.GetChannel(0)[4999], Noise(4999, 1));  // a plain jump
      EXPECT_EQ(out.GetChannel(0)[5000], Noise(3000, 1));
    }
  }
}

TEST(AudioCacheSource, BackwardsLoopsMirrorTheForwardsOnes) {
  const auto sample = NoiseSample(20000);
  AudioCacheSource source;
  source.Prepare(256, 44100.0);
  source.SetSample(sample);
  source.SetLoop(3000, 5000);
  source.SetCrossfade(64, 1);
  source.SetSpeed(-1.0);
  // Playback starts above the loop, so frames 7999 … 5000 come first and are played straight;
  // going backwards, the wrap happens at the loop start.
  source.SetPosition(8000 / 44100.0);
  const AudioBuffer out = RenderInBlocks(source, 9000, 77);
  // Backwards the loop [3000, 5000) plays from 4999 down to 3000; its last 64 frames (3063 …
  // 3000) fade into the frames just after the loop end (5063 … 5000).
  std::int64_t x = 8000;
  for (std::int64_t i = 0; i < 9000; ++i) {
    // Position x reads frame x − 1 backwards, so at x = 3000 the loop's first frame has been
    // played, and adding 2000 makes 4999 the next.
    if (x <= 3000) x += 2000;
    const std::int64_t frame = x - 1;
    float value = Noise(frame, 1);
    if (frame < 3064) {
      // K is 1 at frame 3063 and 0 at frame 3000, where the output is wholly frame 5000 and the
      // wrap to 4999 follows on without a break.
      const double K = 1.0 - static_cast<double>(3063 - frame) / 63.0;
      value = static_cast<float>(1.0 - K) * Noise(frame + 2000, 1) + static_cast<float>(K) * value;
    }
    ASSERT_EQ(out.GetChannel(0)[i], value) << i;
    --x;
  }
}

TEST(AudioCacheSource, ReleasingTheLoopInsideTheCrossfadeWrapsOnceMore) {
  const auto sample = NoiseSample(20000);
  struct Case {
    std::int64_t releaseAt;  // frame position when released
    bool wrapsOnceMore;
  };
  // The fade covers frames 4936 … 4999. At 4950 and 4999 audio from before the loop start is
  // already due in the mix, and only the wrap continues it smoothly. At 4000 and 4935 no mixing
  // has begun, so the loop ends at once.
  const Case cases[] = {{4000, false}, {4950, true}, {4999, true}, {4935, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releaseAt);
    AudioCacheSource source;
    source.Prepare(256, 44100.0);
    source.SetSample(sample);
    source.SetLoop(3000, 5000);
    source.SetCrossfade(64, 0);
    RenderInBlocks(source, static_cast<std::uint64_t>(c.releaseAt), 256);
    ASSERT_EQ(source.GetFramePosition(), c.releaseAt);
    source.ReleaseLoop();
    EXPECT_EQ(source.IsLoopReleasePending(), c.wrapsOnceMore);
    EXPECT_EQ(source.IsLoopActive(), c.wrapsOnceMore);
    const AudioBuffer out = RenderInBlocks(source, 3000, 256);
    const std::vector<float> model = LoopModel(5000 + 0, 3000, 5000, 64, 0, 1);
    for (std::int64_t i = 0; i < 3000; ++i) {
      const std::int64_t at = c.releaseAt + i;
      float expected;
      if (!c.wrapsOnceMore) {
        expected = Noise(at, 1);  // plays on past the loop end
      } else if (at < 5000) {
        expected = model[at];  // the rest of the crossfade
      } else {
        // At position 7000 another round would wrap again; reading frame 5000 there instead shows
        // that just one wrap was left.
        expected = Noise(at - 2000, 1);  // wrapped to the loop start, then on past the end
      }
      ASSERT_EQ(out.GetChannel(0)[i], expected) << i;
    }
    EXPECT_FALSE(source.IsLoopActive());
    EXPECT_FALSE(source.IsLoopReleasePending());
  }
  // Without a sample the loop just ends.
  AudioCacheSource empty;
  empty.SetLoop(10, 20);
  empty.ReleaseLoop();
  // A loop of −1 to −1 means no loop; the block size test passes the same pair to SetLoop for its
  // unlooped cases.
  EXPECT_EQ(empty.GetLoopStart(), -1);
  EXPECT_EQ(empty.GetLoopEnd(), -1);
}

TEST(AudioCacheSource, ResampledReadsFollowTheLoopInBothDirections) {
  // A ramp looped over [10000, 12000), with no crossfade or a linear one of 200 frames (over which
  // the looped ramp is again a straight line). Away from the loop's corners, where the kernel
  // smears a kink, every frame reads the looped ramp at its own position.
  constexpr std::int64_t kStart = 10000;
  constexpr std::int64_t kEnd = 12000;
  constexpr std::int64_t kLength = kEnd - kStart;
  const auto sample = RampSample(40000);
  for (std::int64_t fade : {0, 200}) {
    for (double step : {1.5, 0.7, 2.5, -1.3, -0.6}) {
      SCOPED_TRACE(::testing::Message() << "fade " << fade << " step " << step);
      const bool forwards = step > 0;
      AudioCacheSource source;
      source.Prepare(512, 44100.0);
      source.SetSample(sample);
      source.SetLoop(kStart, kEnd);
      source.SetCrossfade(fade, AudioCacheSource::LINEAR);
      // The pitch ratio carries the size of the step and the speed its sign; at equal rates their
      // product is the step under test.
      source.SetPitchRatio(std::fabs(step));
      source.SetSpeed(forwards ? 1.0 : -1.0);
      // The half frame is dropped: 9000.5 gives a reader position of 9000.
      source.SetPosition((forwards ? 9000.5 : 13000.5) / 44100.0);
      const double first = source.GetReaderPosition();
      ASSERT_EQ(first, forwards ? 9000.0 : 13000.0);
      const std::uint64_t frames = 20000;
      const AudioBuffer out = RenderInBlocks(source, frames, 300);
      // The looped ramp at a (fractional) frame inside the loop, crossfade included.
      const auto value = [&](double frame) {
        if (forwards && fade > 0 && frame >= kEnd - fade) {
          const double mix = (frame - (kEnd - fade)) / (fade - 1);  // 0 … 1 over the zone
          // (1 − mix) × frame + mix × (frame − 2000) comes to frame − mix × 2000. At frame 11800
          // mix is 0; at 11999 it is 1 and the value is that of frame 9999, just below the loop
          // start.
          return (frame - mix * kLength) * 1e-4;
        }
        if (!forwards && fade > 0 && frame < kStart + fade) {
          const double mix = (kStart + fade - 1 - frame) / (fade - 1);
          return (frame + mix * kLength) * 1e-4;
        }
        return frame * 1e-4;
      };
      int checked = 0;
      for (std::uint64_t i = 0; i < frames; ++i) {
        const double position = first + step * static_cast<double>(i);
        double frame;
        if (forwards) {
          const double centre = position - 1.0;
          // fmod keeps the fraction and allows for several rounds: a centre of 12000.5 becomes
          // 10000.5, and 14001 becomes 10001.
          frame = centre < kEnd ? centre : kStart + std::fmod(centre - kEnd, kLength);
        } else {
          const double above = position + 1.0;  // the position whose backwards read is `frame`
          // At position 9999, above is 10000, and the frame is 12000 − 0 − 1 = 11999. The
          // comparison is strict because reaching the start already wraps.
          frame = (above > kStart ? above : kEnd - std::fmod(kStart - above, kLength)) - 1.0;
        }
        const double corners[] = {static_cast<double>(kStart), static_cast<double>(kEnd),
                                  static_cast<double>(forwards ? kEnd - fade : kStart + fade)};
        bool nearCorner = false;
        for (double corner : corners) nearCorner = nearCorner || std::fabs(frame - corner) < 12.0;
        if (nearCorner) continue;
        ASSERT_NEAR(out.GetChannel(0)[i], value(frame), 2e-5) << i << " at " << frame;
        ++checked;
      }
      // Guards against a corner test that skips so much that hardly a frame is compared.
      EXPECT_GT(checked, 18000);
    }
  }
}

TEST(AudioCacheSource, HostBlockSizeDoesNotChangeTheOutput) {
  // Loops at steps that are no dyadic fraction (a 44.1 kHz sample on a 48 kHz host, 3 semitones
  // up) wrap often, with and without a crossfade, both ways, through a loop shorter than the
  // kernel, and with a release inside the crossfade; the host's blocks also vary from call to call.
  struct Case {
    double outputRate;
    double speed;
    double pitch;
    std::int64_t loopStart;
    std::int64_t loopEnd;
    std::int64_t fade;
    int type;
    std::uint64_t releaseAfter;  // frames rendered before the loop is released; 0 for never
  };
  // Three semitones are a ratio of about 1.189, which with 44100 / 48000 makes a step near 1.0926.
  // Sums of such a step round, so equal bytes require positions whose rounding does not depend on
  // where the blocks are cut.
  const double third = std::pow(2.0, 3.0 / 12.0);
  const Case cases[] = {
      {44100, 2.0, 1.0, -1, -1, 0, 0, 0},
      {44100, 0.91875, 1.0, -1, -1, 0, 0, 0},
      {44100, -1.3, 1.0, -1, -1, 0, 0, 0},
      {44100, 1.0, 1.0, -1, -1, 0, 0, 0},
      {44100, -1.0, 1.0, -1, -1, 0, 0, 0},
      {48000, 1.0, third, 101000, 104000, 0, 0, 0},
      {48000, 1.0, third, 101000, 104000, 500, AudioCacheSource::EQUAL_POWER, 0},
      {48000, -1.0, third, 96000, 99000, 300, AudioCacheSource::LINEAR, 0},
      {48000, 1.0, 2.3, 100500, 100507, 0, 0, 0},
      {48000, 1.0, third, 101000, 104000, 500, AudioCacheSource::EQUAL_POWER, 3300},
      {48000, -1.0, third, 96000, 99000, 300, AudioCacheSource::LINEAR, 3400},
      {44100, 1.0, 1.0, 101000, 104000, 500, AudioCacheSource::EQUAL_POWER, 3700},
  };
  const auto sample = NoiseSample(200000);
  constexpr std::uint64_t kFrames = 12000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "speed " << c.speed << " pitch " << c.pitch << " loop " << c.loopStart << "-"
                 << c.loopEnd << " fade " << c.fade << " released after " << c.releaseAfter);
    std::vector<AudioBuffer> outputs;
    // Block 0 stands for a host whose blocks vary from call to call.
    for (std::uint64_t block : {1, 7, 64, 333, 512, 4096, 0}) {
      AudioCacheSource source;
      source.Prepare(4096, c.outputRate);
      source.SetSample(sample);
      source.SetPosition(100000 / 44100.0);
      source.SetSpeed(c.speed);
      source.SetPitchRatio(c.pitch);
      source.SetLoop(c.loopStart, c.loopEnd);
      source.SetCrossfade(c.fade, c.type);
      AudioBuffer out(2, kFrames);
      const AudioBufferView all(out);
      const std::uint64_t varying[] = {5, 1, 480, 64, 1023, 7, 4096, 333, 2, 777};
      for (std::uint64_t done = 0, k = 0; done < kFrames; ++k) {
        std::uint64_t n = std::min(block == 0 ? varying[k % 10] : block, kFrames - done);
        // Cuts the block so that each block size releases at the same output frame: with blocks of
        // 512 and a release after 3300, the block at 3072 shrinks to 228. The read is then near
        // frame 103605, past 103500 where that fade begins. A releaseAfter of 0 matches neither
        // test, since done is at least 1 after a render.
        if (c.releaseAfter > done) n = std::min(n, c.releaseAfter - done);
        source.Render(AudioBufferView::FrameRange(all, done, n));
        done += n;
        if (done == c.releaseAfter) {
          source.ReleaseLoop();
          ASSERT_TRUE(source.IsLoopReleasePending());  // inside the crossfade
        }
      }
      if (c.releaseAfter > 0) {
        EXPECT_FALSE(source.IsLoopActive());
      }
      outputs.push_back(std::move(out));
    }
    // The output in blocks of one frame is the reference for the six other block patterns.
    for (std::size_t k = 1; k < outputs.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(
          std::memcmp(outputs[k].GetChannel(0), outputs[0].GetChannel(0), kFrames * sizeof(float)),
          0);
      EXPECT_EQ(
          std::memcmp(outputs[k].GetChannel(1), outputs[0].GetChannel(1), kFrames * sizeof(float)),
          0);
    }
  }
}

TEST(AudioCacheSource, BlocksLongerThanPreparedAreRenderedInPieces) {
  const auto sample = NoiseSample(100000);
  for (double speed : {0.5, 2.0, 1.0}) {
    SCOPED_TRACE(speed);
    AudioCacheSource small;
    small.Prepare(64, 44100.0);
    AudioCacheSource large;
    large.Prepare(8192, 44100.0);
    for (AudioCacheSource* source : {&small, &large}) {
      source->SetSample(sample);
      source->SetPosition(20000 / 44100.0);
      source->SetSpeed(speed);
      source->SetLoop(25000, 26000);
      source->SetCrossfade(300, 0);
    }
    // This one call asks for 128 times the 64 frames the first source was prepared for. At speed 1
    // the read runs from 20000 past 26000 and wraps inside the call, so loop and fade must carry
    // over from piece to piece. At 0.5 it stops at 24096, before the loop.
    const AudioBuffer a = RenderInBlocks(small, 8192, 8192);
    const AudioBuffer b = RenderInBlocks(large, 8192, 8192);
    EXPECT_EQ(std::memcmp(a.GetChannel(0), b.GetChannel(0), 8192 * sizeof(float)), 0);
    EXPECT_EQ(small.GetFramePosition(), large.GetFramePosition());
  }
  // Unprepared, the source renders silence rather than reading into nothing.
  AudioCacheSource unprepared;
  unprepared.SetSample(sample);
  AudioBuffer out = Garbage(64);
  unprepared.Render(AudioBufferView(out));
  for (std::uint64_t i = 0; i < 64; ++i) EXPECT_EQ(out.GetChannel(1)[i], 0.0f);
}

TEST(AudioCacheSource, TinyStepsFinishAndStayFinite) {
  AudioCacheSource source;
  source.Prepare(512, 44100.0);
  source.SetSample(RampSample(100000));
  source.SetPosition(1.0);
  // These speeds are not 0, so they do not count as standing still, yet dividing by them gives
  // huge numbers, and for 4.9e-324, the smallest positive double, infinity. A frame count derived
  // that way would fit no integer.
  for (double speed : {1e-300, -1e-300, 4.9e-324, 1e-12}) {
    source.SetSpeed(speed);
    const AudioBuffer out = RenderInBlocks(source, 2048, 512);
    for (std::uint64_t i = 0; i < 2048; ++i) ASSERT_TRUE(std::isfinite(out.GetChannel(0)[i]));
    // The position carries over from speed to speed. Subtracting 1e-300 from 44100 rounds back to
    // 44100, so the frame does not slip to 44099, and 2048 steps of 1e-12 stay far below one
    // frame.
    EXPECT_EQ(source.GetFramePosition(), 44100);
  }
}

TEST(AudioCacheSource, MonoOutputGivesTheResamplerError) {
  AudioCacheSource source;
  source.Prepare(256, 44100.0);
  source.SetSample(NoiseSample(10000));
  // A step other than 1 is needed to get to the resampler, which is what reports the channel
  // count.
  source.SetSpeed(1.5);
  AudioBuffer mono(1, 256);
  corvane::test::LogCapture log;
  source.Render(AudioBufferView(mono));
  // The message goes through the realtime log, which has to be drained before the capture is
  // searched.
  log::DrainRealtimeLog();
  EXPECT_TRUE(
      log.Contains(google::GLOG_ERROR,
                   "[Audio] Only stereo channel sets are currently supported by resampler."));
}

// A tone through the source at a rate of 2 (44.1 kHz, an octave up), rendered in host blocks.
double LevelThroughSource(double toneHz, double measuredHz, std::uint64_t block) {
  const double f = toneHz / 44100.0;
  const auto sample = MakeSample(
      100000, 44100.0,
      [f](std::int64_t k) { return static_cast<float>(0.5 * std::sin(2 * M_PI * f * k)); },
      [f](std::int64_t k) { return static_cast<float>(0.5 * std::sin(2 * M_PI * f * k)); });
  AudioCacheSource source;
  source.Prepare(4096, 44100.0);
  source.SetSample(sample);
  source.SetPosition(1000 / 44100.0);
  source.SetPitchRatio(2.0);
  const AudioBuffer out = RenderInBlocks(source, 16384, block);
  const std::vector<float> left(out.GetChannel(0), out.GetChannel(0) + 16384);
  // Dividing by the tone's own amplitude of 0.5 makes 0 dB mean an unchanged level.
  return corvane::test::Decibels(corvane::test::ToneAmplitude(left, measuredHz / 44100.0) / 0.5);
}

TEST(AudioCacheSource, AtAStepOf2AliasesStayLowAndThePassbandFlatInEveryBlockSize) {
  for (std::uint64_t block : {1, 7, 512}) {
    SCOPED_TRACE(block);
    // Doubling 17640 Hz gives 35280 Hz, above half the output rate, which folds to 44100 − 35280 =
    // 8820 Hz. Likewise 14330 Hz becomes 28660 Hz and folds to 15440 Hz. The second tone lies
    // closer to the 11025 Hz where folding begins, so its limit is looser. 6000 Hz simply becomes
    // 12000 Hz.
    const double high = LevelThroughSource(17640.0, 8820.0, block);
    const double middle = LevelThroughSource(14330.0, 15440.0, block);
    const double passband = LevelThroughSource(6000.0, 12000.0, block);
    EXPECT_LE(high, -55.0);
    EXPECT_LE(middle, -44.0);
    EXPECT_NEAR(passband, 0.0, 0.1);
    // Recorded for a single block size, as a later call with the same key would replace the value.
    if (block == 512) {
      RecordProperty("alias_17640_db", std::to_string(high));
      RecordProperty("alias_14330_db", std::to_string(middle));
      RecordProperty("passband_6000_db", std::to_string(passband));
    }
  }
}

TEST(AudioCacheSource, PitchIsWithinTwoHundredthsOfACent) {
  struct Case {
    double sampleRate;
    double outputRate;
    double pitch;
    double speed;
  };
  const Case cases[] = {{44100, 48000, 1.0, 1.0},
                        {44100, 44100, 1.5, 1.0},
                        {44100, 44100, 0.5, 1.0},
                        {48000, 44100, 1.0, -1.3},
                        {44100, 44100, 1.0594630943592953, 1.0}};
  const double toneHz = 997.0;
  double worst = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.sampleRate << " " << c.outputRate << " " << c.pitch << " " << c.speed);
    const double f = toneHz / c.sampleRate;
    const auto sample = MakeSample(
        300000, c.sampleRate,
        [f](std::int64_t k) { return static_cast<float>(0.5 * std::sin(2 * M_PI * f * k)); },
        [f](std::int64_t k) { return static_cast<float>(0.5 * std::sin(2 * M_PI * f * k)); });
    AudioCacheSource source;
    source.Prepare(512, c.outputRate);
    source.SetSample(sample);
    // Starting in the middle leaves room both ways: the fastest case covers about 49000 frames of
    // the 150000 on either side.
    source.SetPosition(150000 / c.sampleRate);
    source.SetPitchRatio(c.pitch);
    source.SetSpeed(c.speed);
    const AudioBuffer out = RenderInBlocks(source, 32768, 512);
    const std::vector<float> left(out.GetChannel(0), out.GetChannel(0) + 32768);
    // The sample rate cancels between the tone's cycles per frame and the step. The fourth case
    // gives 997 × 1.3 / 44100, about 0.02939 cycles per output frame; direction does not change
    // the frequency, hence fabs.
    const double expected = toneHz * c.pitch * std::fabs(c.speed) / c.outputRate;
    const double found = corvane::test::PeakFrequency(left, expected, 2.0 / 32768);
    // An octave is 1200 cents, so 0.02 cents is a ratio of about 1.0000116, or roughly 0.012 Hz at
    // 997 Hz.
    const double cents = 1200.0 * std::log2(found / expected);
    worst = std::max(worst, std::fabs(cents));
    EXPECT_LE(std::fabs(cents), 0.02);
  }
  RecordProperty("worst_cents", ::testing::PrintToString(worst));
}

}  // namespace
}  // namespace corvane::audio
