// SamplerController::Audio::Process at 48 kHz in 64-frame blocks with 17 buses: 32 pads struck 8
// times each within 2 s (256 note-ons, the 16 + 3 voices full and stealing), through the phase
// vocoder or the resampler at +3 semitones, with the note-ons spread over the blocks' offsets; and
// 16 phase-vocoder notes in one frame, the worst case. The peer renders the same notes through the
// bare sampler with standard voices, split at the same frames. Each run reports the worst block,
// the 99.9th-percentile block and the mean (the thread's CPU time) and their share of the
// 1,333 µs budget.
#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/note_names.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/log/realtime_log.h"
#include "corvane/platform/denormals.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;
using corvane::audio::AudioCache;
using corvane::audio::AudioCacheSample;
using corvane::quillfin::engine::SamplerController;
using P = corvane::audio::StandardSampleDefinition::Parameter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBuses = 17;
constexpr double kRenderSeconds = 3.0;

std::shared_ptr<AudioCache> Song() {
  const auto frames = static_cast<std::uint64_t>(12 * kRate);
  auto cache = std::make_shared<AudioCache>("song", kRate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  std::mt19937 random(45);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  const double pi = std::acos(-1.0);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t n = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + i) / kRate;
      chunk.GetChannel(0)[i] = static_cast<float>(0.3 * std::sin(2 * pi * 220 * t)) + noise(random);
      chunk.GetChannel(1)[i] = static_cast<float>(0.3 * std::sin(2 * pi * 330 * t)) + noise(random);
    }
    cache->GetAudioChunkCache().Write(first,
                                      AudioBufferView::FrameRange(AudioBufferView(chunk), 0, n));
  }
  return cache;
}

std::shared_ptr<AudioCacheSample> Pad(const std::shared_ptr<AudioCache>& song,
                                      const corvane::audio::SampleDefinition& definition, int pad,
                                      double method) {
  auto sample = std::make_shared<AudioCacheSample>(song, definition);
  sample->id = pad;
  sample->nominalNote = sample->lowNote = sample->highNote = static_cast<std::uint16_t>(36 + pad);
  sample->outputChannels = {2 * (pad % kBuses), 2};
  sample->values[P::START_POSITION] = 0.3 * pad;
  sample->values[P::END_POSITION] = 0.3 * pad + 2.0;
  sample->values[P::PITCH_SEMITONE_OFFSET] = 3.0;
  sample->values[P::PITCH_SHIFTING_METHOD] = method;
  sample->values[P::IGNORE_NOTE_OFF] = 1.0;
  sample->values[P::ATTACK] = 0.002;
  return sample;
}

struct Note {
  int frame;
  int pad;
};

// 256 strikes within 2 s after a short lead-in: 375 frames apart, so their offsets within the
// 64-frame blocks keep moving; or 16 pads in one frame.
std::vector<Note> Notes(bool sixteenAtOnce) {
  std::vector<Note> notes;
  const int lead = 10 * kBlock + 17;
  if (sixteenAtOnce) {
    for (int pad = 0; pad < 16; ++pad) notes.push_back({lead, pad});
  } else {
    for (int k = 0; k < 256; ++k) notes.push_back({lead + k * 375, k % 32});
  }
  return notes;
}

// The calling thread's CPU time in µs: a loaded machine's preemptions stay out of the figures.
double ThreadMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Times {
  std::vector<double> blocks;
  void Report(benchmark::State& state) {
    std::sort(blocks.begin(), blocks.end());
    const double worst = blocks.back();
    const double p999 = blocks[static_cast<std::size_t>(0.999 * (blocks.size() - 1))];
    const double budget = 1e6 * kBlock / kRate;
    double sum = 0.0;
    for (double t : blocks) sum += t;
    state.counters["mean_us"] = sum / static_cast<double>(blocks.size());
    state.counters["worst_us"] = worst;
    state.counters["p99.9_us"] = p999;
    state.counters["worst_of_budget_pct"] = 100.0 * worst / budget;
    state.counters["p99.9_of_budget_pct"] = 100.0 * p999 / budget;
  }
};

// range(0): method (0 phase vocoder, 1 resampler); range(1): 1 for 16 notes in one frame.
void BM_SamplerControllerProcess(benchmark::State& state) {
  const double method = static_cast<double>(state.range(0));
  const std::vector<Note> notes = Notes(state.range(1) == 1);
  const auto song = Song();
  corvane::quillfin::engine::MidiDistributor distributor;
  SamplerController controller(kBuses, distributor, nullptr);
  auto& audio = controller.GetAudio();
  for (int pad = 0; pad < 32; ++pad)
    audio.AddSample(
        Pad(song, corvane::quillfin::engine::GetExtendedSampleDefinition(), pad, method), pad);
  controller.PrepareToPlay(kBlock, kRate);
  AudioBuffer out(2 * kBuses, kBlock);
  const AudioBufferView view(out);
  juce::MidiBuffer midi;
  midi.ensureSize(1 << 14);
  const int blocks = static_cast<int>(kRenderSeconds * kRate / kBlock);
  Times times;
  corvane::platform::DenormalGuard denormals;
  for (auto _ : state) {
    controller.ReleaseResources();
    std::size_t next = 0;
    for (int block = 0; block < blocks; ++block) {
      midi.clear();
      for (; next < notes.size() && notes[next].frame < (block + 1) * kBlock; ++next) {
        const std::uint8_t on[] = {0x90, static_cast<std::uint8_t>(36 + notes[next].pad), 100};
        midi.addEvent(on, 3, notes[next].frame - block * kBlock);
      }
      distributor.SetCurrentBuffer(&midi);
      const double start = ThreadMicros();
      controller.GetNextAudioBlock(view);
      times.blocks.push_back(ThreadMicros() - start);
      distributor.SetCurrentBuffer(nullptr);
      controller.GetMain().Flush();
    }
    corvane::log::DrainRealtimeLog();
  }
  times.Report(state);
}

// The peer: the bare sampler with standard voices, the same notes, split at the same frames.
void BM_BareSampler(benchmark::State& state) {
  const double method = static_cast<double>(state.range(0));
  const std::vector<Note> notes = Notes(state.range(1) == 1);
  const auto song = Song();
  corvane::audio::Sampler sampler(2 * kBuses, 33, 16, 3,
                                  [] { return std::make_unique<corvane::audio::StandardVoice>(); });
  for (int pad = 0; pad < 32; ++pad)
    sampler.AddSample(Pad(song, corvane::audio::GetDefaultSampleDefinition(), pad, method), pad);
  sampler.Prepare(kBlock, kRate);
  AudioBuffer out(2 * kBuses, kBlock);
  const AudioBufferView view(out);
  const int blocks = static_cast<int>(kRenderSeconds * kRate / kBlock);
  Times times;
  corvane::platform::DenormalGuard denormals;
  for (auto _ : state) {
    sampler.Reset();
    std::size_t next = 0;
    for (int block = 0; block < blocks; ++block) {
      const double start = ThreadMicros();
      std::uint64_t position = 0;
      for (; next < notes.size() && notes[next].frame < (block + 1) * kBlock; ++next) {
        const auto at = static_cast<std::uint64_t>(notes[next].frame - block * kBlock);
        if (at > position) {
          AudioBufferView piece = AudioBufferView::FrameRange(view, position, at - position);
          sampler.GetMixer().Process(piece);
          sampler.CollectFinishedVoices();
          position = at;
        }
        sampler.NoteOn(static_cast<std::uint16_t>(36 + notes[next].pad), 100.0f / 127.0f);
      }
      AudioBufferView rest = AudioBufferView::FrameRange(view, position, kBlock - position);
      sampler.GetMixer().Process(rest);
      sampler.CollectFinishedVoices();
      times.blocks.push_back(ThreadMicros() - start);
    }
    corvane::log::DrainRealtimeLog();
  }
  times.Report(state);
}

BENCHMARK(BM_SamplerControllerProcess)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BareSampler)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
