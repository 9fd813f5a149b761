// The cost of one standard voice per host block of 512 frames at 48 kHz, and of its audio cache
// source alone on the same sample: the difference is the envelope, gains, ramps and splitting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/musical_theory/tempo_map.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;
using corvane::audio::AudioCache;
using corvane::audio::AudioCacheSample;
using corvane::audio::StandardVoice;
using P = corvane::audio::StandardSampleDefinition::Parameter;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kFrames = 60 * 48000;  // a minute: no voice reaches its end while timed

std::shared_ptr<AudioCacheSample> Noise() {
  auto cache = std::make_shared<AudioCache>("bench", kRate, kFrames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  // A linear congruential generator with a fixed start, so both benchmarks get the same noise. The
  // unsigned arithmetic wraps at 32 bits by definition.
  std::uint32_t state = 1;
  for (std::uint64_t first = 0; first < kFrames; first += 8192) {
    for (std::uint64_t i = 0; i < 8192; ++i) {
      state = state * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly. Divided by 2^24 they lie in [0, 1), and the
      // subtraction centres them to [-0.5, 0.5). Both channels get the same value.
      chunk.GetChannel(0)[i] = chunk.GetChannel(1)[i] =
          static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    cache->GetAudioChunkCache().Write(first, AudioBufferView(chunk));
  }
  auto sample =
      std::make_shared<AudioCacheSample>(cache, corvane::audio::GetDefaultSampleDefinition());
  // In seconds, the full length of the cache: 2,880,000 frames at 48 kHz.
  sample->values[P::END_POSITION] = 60.0;
  sample->values[P::PITCH_SHIFTING_METHOD] = 1;
  sample->values[P::ATTACK] = 0.01;
  sample->values[P::DECAY] = 0.2;
  sample->values[P::SUSTAIN] = 0.7;
  return sample;
}

enum Case { DIRECT, RESAMPLED, GLIDE, SYNCED, PHASE_VOCODER };

void BM_StandardVoice(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  const auto sample = Noise();
  if (which == SYNCED) {
    auto map = std::make_shared<corvane::musical_theory::TempoMap>(
        100.0, 0.25, corvane::musical_theory::TimeSignature{4, 4});
    // Adds 59 markers half a second apart, from 0.5 to 29.5 s, with tempos cycling between 100 and
    // 106, so a synced voice keeps meeting tempo changes.
    for (int i = 1; i < 60; ++i) map->AddTempoMarker(i * 0.5, 100.0 + (i % 7), 0.25);
    sample->SetTempoMap(map);
  }
  if (which == RESAMPLED || which == PHASE_VOCODER) sample->values[P::PITCH_SEMITONE_OFFSET] = 3;
  if (which == PHASE_VOCODER) sample->values[P::PITCH_SHIFTING_METHOD] = 0;
  StandardVoice voice;
  voice.Prepare(kBlock, kRate);
  voice.SetSync(which == SYNCED);
  voice.SetSyncBpm(120.0);
  AudioBuffer out(2, kBlock);
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    // The count starts at 0, so this also starts the voice the first time. A restart every 4000
    // blocks comes after 2,048,000 output frames; raised by three semitones, they use about
    // 2,435,000 of the sample's 2,880,000.
    if (voice.GetState() != StandardVoice::PLAYING || blocks % 4000 == 0) {
      voice.Reset();
      voice.Start(sample, 60, 1.0);
    }
    // The voice glides from its own current pitch to the next of notes 60 to 64, changing every 40
    // blocks, about 0.43 s. Block 120 gives 120 / 40 % 5 = 3, note 63.
    if (which == GLIDE && blocks % 40 == 0)
      voice.GlideFrom(voice, 60 + static_cast<int>(blocks / 40 % 5), 0.1);
    AudioBufferView view(out);
    voice.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
    ++blocks;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_StandardVoice)
    ->Arg(DIRECT)
    ->Arg(RESAMPLED)
    ->Arg(GLIDE)
    ->Arg(SYNCED)
    ->Arg(PHASE_VOCODER);

void BM_AudioCacheSourceAlone(benchmark::State& state) {
  const auto sample = Noise();
  corvane::audio::AudioCacheSource source;
  source.Prepare(kBlock, kRate);
  source.SetSample(sample);
  // Three semitones up is a ratio of about 1.189, the same offset as the voice's RESAMPLED case,
  // so the two figures can be subtracted.
  source.SetPitchRatio(state.range(0) == DIRECT ? 1.0 : std::pow(2.0, 3.0 / 12.0));
  AudioBuffer out(2, kBlock);
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    // Rewinds before the sample runs out, at the same interval as the voice's restart. Here the
    // count is raised first, so the first rewind comes at block 4000.
    if (++blocks % 4000 == 0) source.SetPosition(0.0);
    source.Render(AudioBufferView(out));
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_AudioCacheSourceAlone)->Arg(DIRECT)->Arg(RESAMPLED);

}  // namespace
