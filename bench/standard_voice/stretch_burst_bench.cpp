// Pads set to the time stretch (+3 semitones) struck together: 16 or 32 note-ons in one 64-frame
// block at a 48 kHz host, with samples at the host's rate and at 44.1 kHz. Each iteration renders
// the whole burst through the sampler, its blocks paced as a host asks for them (every 1.33 ms),
// and reports the worst block of the render (in the render thread's CPU time), the note-on
// block and the worst block after it, against the block's real-time budget. The third argument
// chooses how: 0 with each hop made when due and every start computed in its note-on block, 1 with
// hops made ahead in steps on the render thread and the pads' starts made ahead by the preparer,
// 2 as 1 with the hops handed to the hop workers first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/platform/denormals.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;
using corvane::audio::AudioCache;
using corvane::audio::AudioCacheSample;
using P = corvane::audio::StandardSampleDefinition::Parameter;

constexpr double kHostRate = 48000.0;
constexpr std::uint64_t kBlock = 64;
constexpr double kSongSeconds = 8.0;
constexpr double kRenderSeconds = 1.5;
constexpr int kWarmUpBlocks = 10;

// A song-like signal: a few tones per channel over quiet noise.
std::shared_ptr<AudioCache> Song(double rate) {
  const auto frames = static_cast<std::uint64_t>(kSongSeconds * rate);
  auto cache = std::make_shared<AudioCache>("burst", rate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  std::mt19937 random(38);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  const double pi = std::acos(-1.0);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t n = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + i) / rate;
      chunk.GetChannel(0)[i] = static_cast<float>(0.2 * std::sin(2 * pi * 220 * t) +
                                                  0.2 * std::sin(2 * pi * 329.6 * t)) +
                               noise(random);
      chunk.GetChannel(1)[i] = static_cast<float>(0.2 * std::sin(2 * pi * 440 * t) +
                                                  0.2 * std::sin(2 * pi * 1318.5 * t)) +
                               noise(random);
    }
    cache->GetAudioChunkCache().Write(first,
                                      AudioBufferView::FrameRange(AudioBufferView(chunk), 0, n));
  }
  return cache;
}

// The render thread's own CPU time, so that a machine shared with other work does not count the
// time the thread waited to run.
double ThreadMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Burst {
  double worst = 0.0;
  double noteOnBlock = 0.0;
  double worstAfter = 0.0;
};

// range(0): pads struck together; range(1): the samples' rate; range(2): when due (0), ahead on
// the render thread (1), ahead with the hop workers (2).
void BM_StretchBurst(benchmark::State& state) {
  const auto pads = static_cast<std::int32_t>(state.range(0));
  const auto sampleRate = static_cast<double>(state.range(1));
  const bool ahead = state.range(2) != 0;
  const bool workers = state.range(2) == 2;
  corvane::audio::StretchStartPreparer preparer(kHostRate);
  const auto song = Song(sampleRate);
  corvane::audio::Sampler sampler(2, pads, static_cast<std::uint32_t>(pads), 3,
                                  [] { return std::make_unique<corvane::audio::StandardVoice>(); });
  for (std::int32_t i = 0; i < pads; ++i) {
    auto sample =
        std::make_shared<AudioCacheSample>(song, corvane::audio::GetDefaultSampleDefinition());
    sample->id = i;
    sample->nominalNote = static_cast<std::uint16_t>(36 + i);
    sample->lowNote = sample->highNote = static_cast<std::uint16_t>(36 + i);
    sample->SetParameter(P::START_POSITION, 0.15 * i);
    sample->SetParameter(P::END_POSITION, 0.15 * i + 3.0);
    sample->SetParameter(P::PITCH_SEMITONE_OFFSET, 3.0);
    sample->SetParameter(P::PITCH_SHIFTING_METHOD, 0.0);
    sample->SetParameter(P::ATTACK, 0.002);
    if (ahead) preparer.Add(sample);
    sampler.AddSample(sample, i);
  }
  sampler.Prepare(kBlock, kHostRate);
  for (const auto& voice : sampler.GetVoices()) {
    auto& source = static_cast<corvane::audio::StandardVoice*>(voice->GetImplementation())
                       ->GetPhaseVocoderSource();
    source.SetSpreadingHops(ahead);
    source.SetUsingHopWorkers(workers);
  }
  preparer.WaitUntilIdle();
  AudioBuffer out(2, kBlock);
  const auto blocks = static_cast<int>(kRenderSeconds * kHostRate / static_cast<double>(kBlock));
  Burst burst;
  corvane::platform::DenormalGuard denormals;
  const auto blockDuration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kBlock) / kHostRate));
  for (auto _ : state) {
    sampler.Reset();
    const auto begin = std::chrono::steady_clock::now();
    for (int block = 0; block < blocks; ++block) {
      // Blocks come at the pace a host's audio thread asks for them.
      std::this_thread::sleep_until(begin + block * blockDuration);
      const double start = ThreadMicroseconds();
      if (block == kWarmUpBlocks)
        for (std::int32_t i = 0; i < pads; ++i)
          sampler.NoteOn(static_cast<std::uint16_t>(36 + i), 1.0f);
      AudioBufferView view(out);
      sampler.GetMixer().Process(view);
      sampler.CollectFinishedVoices();
      const double took = ThreadMicroseconds() - start;
      burst.worst = std::max(burst.worst, took);
      if (block == kWarmUpBlocks) burst.noteOnBlock = std::max(burst.noteOnBlock, took);
      if (block > kWarmUpBlocks) burst.worstAfter = std::max(burst.worstAfter, took);
    }
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
  }
  const double budget = 1e6 * static_cast<double>(kBlock) / kHostRate;
  state.counters["worst_us"] = burst.worst;
  state.counters["note_on_block_us"] = burst.noteOnBlock;
  state.counters["worst_after_us"] = burst.worstAfter;
  state.counters["budget_us"] = budget;
  state.counters["worst_of_budget_pct"] = 100.0 * burst.worst / budget;
}
BENCHMARK(BM_StretchBurst)
    ->ArgsProduct({{16, 32}, {48000, 44100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
