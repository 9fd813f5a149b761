// The standard voice under random parameters: positions outside the sample, any speed and pitch,
// loops of any shape, every method, glides, seeks, tempo sync and timed starts, rendered in random
// blocks. Whatever the values, the output and the playhead stay finite and the output bounded; run
// under the address and undefined-behaviour sanitizers this also proves no read
// leaves the sample or the voice's buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"
#include "voice_test_support.h"

namespace corvane::audio {
namespace {

using musical_theory::TempoMap;
using musical_theory::TimeSignature;
using test::P;

// One voice plays all 300 rounds, so whatever a round leaves behind in it meets quite different
// values in the next. A round rewrites the sample's stored values, starts the voice so that it
// takes them, then renders up to 60 blocks, sometimes changing something first, and checks each
// block before the next overwrites it.
TEST(StandardVoiceSweep, RandomParametersGiveFiniteBoundedOutput) {
  constexpr double kRate = 48000.0;
  constexpr std::uint64_t kMaxBlock = 512;
  constexpr std::uint64_t kFrames = 2 * 44100;
  const double length = static_cast<double>(kFrames) / 44100.0;
  // Both channels stay within ±0.5 but jump from frame to frame: the left begins -0.5, 0.412,
  // 0.323. At 44.1 kHz on a 48 kHz host, resampling falls between frames even at speed 1.
  const auto sample = test::MakeSample(
      kFrames, 44100.0,
      [](std::int64_t k) { return static_cast<float>(((k * 7919) % 1001) * 0.001 - 0.5); },
      [](std::int64_t k) { return static_cast<float>(((k * 104729) % 997) * 0.001 - 0.5); });
  auto map = std::make_shared<TempoMap>(100.0, 0.1, TimeSignature{4, 4});
  map->AddTempoMarker(0.6, 130.0, 0.1);
  map->AddTempoMarker(1.3, 75.0, 0.1);
  sample->SetTempoMap(map);

  platform::DenormalGuard denormals;
  StandardVoice voice;
  StandardVoice partner;
  voice.voiceId = 1;
  partner.voiceId = 2;
  voice.Prepare(kMaxBlock, kRate);
  partner.Prepare(kMaxBlock, kRate);
  AudioBuffer out(2, kMaxBlock);

  // The fixed seed repeats the draws in every run of one build, so a failing round can be
  // replayed. Adding or moving a draw changes all later rounds.
  std::mt19937 random(20261227);
  const auto uniform = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const auto chance = [&](double p) { return uniform(0.0, 1.0) < p; };
  const auto pick = [&random](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random);
  };

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<double>& v = sample->values;
    v[P::PITCH_SHIFTING_METHOD] = pick(0, 2);
    // Start and end are drawn independently, so many rounds have the end first and play backwards.
    v[P::START_POSITION] = uniform(-0.5, length + 0.5);
    v[P::END_POSITION] = uniform(-0.5, length + 0.5);
    v[P::PITCH_SEMITONE_OFFSET] = uniform(-48.0, 48.0);
    // A continuous draw would hardly ever hit exactly 0, so the edge values here and below get
    // their own chance.
    v[P::PLAYBACK_SPEED] = chance(0.1) ? 0.0 : uniform(-2.0, 8.0);
    // Each loop point is set on its own: both in about 16% of rounds, just one in 48%, and they
    // may be in reverse order.
    v[P::LOOP_START_POSITION] = chance(0.4) ? uniform(-0.5, length + 0.5) : -1.0;
    v[P::LOOP_END_POSITION] = chance(0.4) ? uniform(-0.5, length + 0.5) : -1.0;
    v[P::LOOP_CROSSFADE] = uniform(0.0, 0.6);
    v[P::LOOP_CROSSFADE_TYPE] = pick(0, 2);
    v[P::ATTACK] = uniform(0.0, 0.1);
    v[P::DECAY] = uniform(0.0, 0.1);
    v[P::SUSTAIN] = uniform(0.0, 1.0);
    v[P::RELEASE] = chance(0.2) ? 0.0 : uniform(0.0, 0.2);
    v[P::MINIMUM_ATTACK] = uniform(0.0, 0.01);
    // Exactly 0.1 s is where the release curve changes its rule.
    v[P::MINIMUM_RELEASE] = chance(0.2) ? 0.1 : uniform(0.0, 0.01);
    v[P::FADE_IN] = uniform(0.0, 0.2);
    v[P::FADE_OUT] = uniform(0.0, 0.2);
    v[P::GAIN] = uniform(0.0, 2.0);
    v[P::IGNORE_NOTE_OFF] = chance(0.5) ? 1.0 : 0.0;
    voice.SetSync(chance(0.5));
    voice.SetSyncBpm(chance(0.1) ? 0.0 : uniform(40.0, 250.0));

    // The duration may be 0, and the offset may exceed it, such as 20000 frames into 5000.
    if (chance(0.25))
      voice.StartAt(sample, pick(0, 127), 0, pick(0, 48000), pick(0, 4000), pick(0, 20000));
    else
      voice.Start(sample, pick(0, 127), uniform(0.0, 1.0));
    // Eight times the sample's peak after gain: at gain 1.5 the limit is 6 against 0.75. One value
    // serves the whole round because no action below changes the gain.
    const double bound = 4.0 * v[P::GAIN];

    // The block limit ends rounds whose loop would otherwise keep the voice playing.
    for (int block = 0; block < 60 && voice.GetState() == Voice::VoiceImpl::PLAYING; ++block) {
      // Only 0 to 9 act, so about two thirds of the blocks follow the last one undisturbed.
      const int action = pick(0, 30);
      switch (action) {
        case 0:
          voice.SetParameter(P::SEEK_POSITION, uniform(-1.0, length + 1.0));
          break;
        case 1:
          voice.SetParameter(P::PITCH_SHIFTING_METHOD, pick(0, 2));
          break;
        case 2:
          // The partner only gives the glide its origin and is never rendered. It is stopped again
          // because a start on a playing voice is refused.
          partner.Start(sample, pick(0, 127), 1.0);
          voice.GlideFrom(partner, pick(0, 127), chance(0.2) ? 0.0 : uniform(0.0, 0.3));
          partner.Stop();
          break;
        case 3:
          voice.SetParameter(P::PLAYBACK_SPEED, uniform(-2.0, 8.0));
          break;
        case 4:
          voice.SetPitchBend(uniform(-1.0, 1.0));
          voice.SetTranspose(pick(-24, 24));
          break;
        case 5:
          voice.SetParameter(P::END_POSITION, uniform(-0.5, length + 0.5));
          break;
        case 6:
          voice.SetParameter(P::LOOP_START_POSITION, uniform(-0.5, length + 0.5));
          voice.SetParameter(P::LOOP_END_POSITION, uniform(-0.5, length + 0.5));
          break;
        case 7:
          voice.Release(0.0);
          break;
        case 8:
          voice.SetParameter(P::ADSR_ON, 0.0);
          break;
        case 9:
          voice.SetSyncBpm(uniform(40.0, 250.0));
          break;
        default:
          break;
      }
      // At least one frame, and never more than Prepare was told.
      const std::uint64_t n = static_cast<std::uint64_t>(pick(1, kMaxBlock));
      AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(out), 0, n);
      voice.Render(view);
      for (std::uint64_t c = 0; c < 2; ++c) {
        for (std::uint64_t i = 0; i < n; ++i) {
          const float x = out.GetChannel(c)[i];
          ASSERT_TRUE(std::isfinite(x)) << "block " << block << " frame " << i;
          ASSERT_LE(std::fabs(x), bound) << "block " << block << " frame " << i;
        }
      }
      // (A timed start's offset may put it beyond the sample: the voice then ends at its end.)
      ASSERT_TRUE(std::isfinite(voice.GetPlayhead()));
    }
    // Without this the next round's start would be refused; stopping an idle voice would log an
    // error.
    if (voice.GetState() != Voice::VoiceImpl::IDLE) voice.Stop();
    log::DrainRealtimeLog();
  }
}

}  // namespace
}  // namespace corvane::audio
