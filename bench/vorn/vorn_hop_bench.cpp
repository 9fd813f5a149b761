// The cost of one time-stretch hop (the time per iteration), for each frame size and synthesis hop
// (N/H): the phase vocoder's hop alone, the hop of a Vorn source (its inner read and the vocoder)
// with a sample at the host's rate and with one resampled to it (44.1 kHz on 48 kHz, and the same
// ratio at the larger configurations' rates), and the inner read of a hop's new frames alone. The
// key is +3 semitones, the speed 1, so that each hop reads H new frames; hops are made when due, on
// this thread. Beside them, the copy of the vocoder's state that a hop made by a worker needs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/audio/signal/phase_vocoder.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;

constexpr double kSeconds = 6.0;
const double kPitch = std::pow(2.0, 3.0 / 12.0);

// Tones in each channel over quiet noise.
float Tone(int channel, double t, float noise) {
  const double pi = std::acos(-1.0);
  const double f = channel == 0 ? 220.0 : 440.0;
  return static_cast<float>(0.2 * std::sin(2 * pi * f * t) + 0.2 * std::sin(2 * pi * 1.5 * f * t) +
                            0.1 * std::sin(2 * pi * 4.03 * f * t)) +
         noise;
}

std::shared_ptr<corvane::audio::AudioCacheSample> Sample(double rate) {
  const auto frames = static_cast<std::uint64_t>(kSeconds * rate);
  auto cache = std::make_shared<corvane::audio::AudioCache>("hop", rate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  std::mt19937 random(38);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t n = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + i) / rate;
      for (int c = 0; c < 2; ++c) chunk.GetChannel(c)[i] = Tone(c, t, noise(random));
    }
    cache->GetAudioChunkCache().Write(first,
                                      AudioBufferView::FrameRange(AudioBufferView(chunk), 0, n));
  }
  return std::make_shared<corvane::audio::AudioCacheSample>(
      cache, corvane::audio::GetDefaultSampleDefinition());
}

// The host rate of each configuration, and the sample's rate: the host's or 44.1/48 of it.
double HostRate(std::int64_t configuration) {
  return configuration == 0 ? 48000.0 : configuration == 1 ? 96000.0 : 192000.0;
}
double SampleRate(std::int64_t configuration, std::int64_t resampled) {
  return resampled != 0 ? HostRate(configuration) * 44100.0 / 48000.0 : HostRate(configuration);
}

void Label(benchmark::State& state, std::uint32_t size, std::uint32_t hop) {
  state.SetLabel("N" + std::to_string(size) + "/H" + std::to_string(hop));
}

// range(0): the configuration (0: N 4096/H 256, 1: 8192/512, 2: 16384/1024); range(1): 1 to
// save the state before each hop, as a hop made ahead does.
void BM_VocoderHop(benchmark::State& state) {
  const bool save = state.range(1) != 0;
  const auto config = corvane::audio::VornAudioSource::ConfigurationFor(HostRate(state.range(0)));
  corvane::audio::PhaseVocoder vocoder;
  vocoder.Configure(config.size, config.hop);
  // A long stretch of input, its windows taken a hop apart.
  const std::size_t windows = 64;
  const std::size_t length = config.size + windows * config.hop;
  std::vector<float> input[2];
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (int c = 0; c < 2; ++c) {
    input[c].resize(length);
    for (std::size_t i = 0; i < length; ++i)
      input[c][i] = Tone(c, static_cast<double>(i) / 48000.0, noise(random));
  }
  std::vector<float> out[2] = {std::vector<float>(config.hop), std::vector<float>(config.hop)};
  float* output[2] = {out[0].data(), out[1].data()};
  std::size_t w = 0;
  for (auto _ : state) {
    const float* window[2] = {input[0].data() + w * config.hop, input[1].data() + w * config.hop};
    if (save) vocoder.SaveState();
    vocoder.ProcessHop(window, output, 1.0, config.hop, kPitch);
    benchmark::DoNotOptimize(out[0][0]);
    w = (w + 1) % windows;
  }
  Label(state, config.size, config.hop);
}
BENCHMARK(BM_VocoderHop)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// What a hop handed to a worker copies of the vocoder's state: out into the job, and back in
// when the hop is taken. range(0): the configuration.
void BM_StateExportImport(benchmark::State& state) {
  const auto config = corvane::audio::VornAudioSource::ConfigurationFor(HostRate(state.range(0)));
  corvane::audio::PhaseVocoder vocoder;
  vocoder.Configure(config.size, config.hop);
  const std::uint32_t bins = vocoder.GetBins();
  std::vector<std::int32_t> currentMap(bins), previousMap(bins);
  std::vector<float> rotation(bins), tails(2 * config.hop);
  bool firstHop = true;
  for (auto _ : state) {
    vocoder.ExportState(currentMap.data(), previousMap.data(), rotation.data(), tails.data(),
                        firstHop);
    vocoder.ImportState(currentMap.data(), previousMap.data(), rotation.data(), tails.data(),
                        firstHop);
    benchmark::DoNotOptimize(currentMap[0]);
  }
  Label(state, config.size, config.hop);
}
BENCHMARK(BM_StateExportImport)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// range(0): the configuration; range(1): 1 for a sample resampled to the host's rate.
void BM_SourceHop(benchmark::State& state) {
  const double host = HostRate(state.range(0));
  const auto sample = Sample(SampleRate(state.range(0), state.range(1)));
  corvane::audio::VornAudioSource source;
  source.Prepare(512, host);
  source.SetSample(sample);
  source.SetSpeed(1.0);
  source.SetPitchRatio(kPitch);
  source.SetSpreadingHops(false);
  source.SetUsingHopWorkers(false);
  const std::uint32_t hop = source.GetHop();
  AudioBuffer out(2, hop);
  const AudioBufferView view(out);
  source.SetPosition(0.5);
  source.Render(view);  // the first hop reads the whole window
  std::int64_t hops = 0;
  for (auto _ : state) {
    // Each block of H frames makes one hop.
    source.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
    if (++hops % 512 == 0) {
      state.PauseTiming();
      source.SetPosition(0.5);
      source.Render(view);
      state.ResumeTiming();
    }
  }
  Label(state, source.GetFrameSize(), hop);
}
BENCHMARK(BM_SourceHop)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The inner read of a hop's H new frames alone, as the Vorn source makes it.
void BM_InnerRead(benchmark::State& state) {
  const double host = HostRate(state.range(0));
  const auto sample = Sample(SampleRate(state.range(0), state.range(1)));
  const auto config = corvane::audio::VornAudioSource::ConfigurationFor(host);
  corvane::audio::AudioCacheSource inner;
  inner.SetSpeed(1.0);
  inner.SetPitchRatio(1.0);
  inner.Prepare(config.size, host);
  inner.SetSample(sample);
  AudioBuffer out(2, config.hop);
  const AudioBufferView view(out);
  std::int64_t reads = 0;
  inner.SetPosition(0.5);
  for (auto _ : state) {
    inner.Render(view);
    benchmark::DoNotOptimize(out.GetChannel(0)[0]);
    if (++reads % 512 == 0) inner.SetPosition(0.5);
  }
  Label(state, config.size, config.hop);
}
BENCHMARK(BM_InnerRead)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
