// The FFT wrapper against KissFFT's real transform at the sizes the analysers and the time
// stretch use, and the band-energy and region analysers on one minute of stereo audio.
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cmath>
#include <random>
#include <vector>

#include "corvane/analysis/band_energy_analyser.h"
#include "corvane/analysis/fft_impl/fast_fourier_transform_impl.h"
#include "corvane/analysis/region_analyser.h"

namespace {

// Equal seeds give equal samples, which is how both libraries get the same input: seed 1 for the
// forward transforms, seed 2 for the round trips.
std::vector<float> Noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(count);
  for (float& v : x) v = uniform(random);
  return x;
}

// Smallest order whose power of two is at least the size: 512 gives 9, 1000 would give 10, and a
// size of 1 or less gives 0. The 64-bit one keeps the shift from overflowing for large sizes.
std::uint32_t OrderOf(std::int64_t size) {
  std::uint32_t order = 0;
  while ((std::int64_t{1} << order) < size) ++order;
  return order;
}

void BM_Forward_Corvane(benchmark::State& state) {
  corvane::analysis::FastFourierTransformImpl fft(OrderOf(state.range(0)));
  const std::vector<float> input = Noise(fft.size(), 1);
  // Our spectrum takes as many floats as the input has samples, whereas KissFFT writes n / 2 + 1
  // complex values.
  std::vector<float> output(fft.size());
  for (auto _ : state) {
    fft.Forward(input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Forward_KissFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The 0 selects the forward direction, and the null pointers make KissFFT allocate the
  // configuration itself, so it has to be freed below. The real transform needs an even n.
  kiss_fftr_cfg config = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  const std::vector<float> input = Noise(n, 1);
  // A real input of n samples has n / 2 + 1 distinct bins: 257 for 512.
  std::vector<kiss_fft_cpx> output(n / 2 + 1);
  for (auto _ : state) {
    kiss_fftr(config, input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  kiss_fftr_free(config);
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTrip_Corvane(benchmark::State& state) {
  corvane::analysis::FastFourierTransformImpl fft(OrderOf(state.range(0)));
  const std::vector<float> input = Noise(fft.size(), 2);
  // The inverse writes to a separate output, so the input stays unchanged and iterations do the
  // same work.
  std::vector<float> spectrum(fft.size()), output(fft.size());
  for (auto _ : state) {
    fft.Forward(input.data(), spectrum.data());
    fft.Inverse(spectrum.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTrip_KissFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  kiss_fftr_cfg forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  // A configuration serves one direction only, hence a second one for the inverse.
  kiss_fftr_cfg inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  const std::vector<float> input = Noise(n, 2);
  std::vector<kiss_fft_cpx> spectrum(n / 2 + 1);
  std::vector<float> output(n);
  for (auto _ : state) {
    kiss_fftr(forward, input.data(), spectrum.data());
    // KissFFT doesn't scale its inverse, so the output is n times the input. Only the time matters
    // here, and no scaling pass is added.
    kiss_fftri(inverse, spectrum.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  kiss_fftr_free(forward);
  kiss_fftr_free(inverse);
  state.SetItemsProcessed(state.iterations());
}

// Sizes must be powers of two. OrderOf rounds others up, and our transform would then be larger
// than KissFFT's.
BENCHMARK(BM_Forward_Corvane)->Arg(512)->Arg(1024)->Arg(2048)->Arg(16384);
BENCHMARK(BM_Forward_KissFft)->Arg(512)->Arg(1024)->Arg(2048)->Arg(16384);
BENCHMARK(BM_RoundTrip_Corvane)->Arg(4096)->Arg(8192)->Arg(16384);
BENCHMARK(BM_RoundTrip_KissFft)->Arg(4096)->Arg(8192)->Arg(16384);

// One minute of stereo noise with a tone at 44.1 kHz, fed in the analysis job's 8192-frame blocks.
struct Minute {
  Minute() : left(Noise(kFrames, 3)), right(Noise(kFrames, 4)) {
    // Only the left channel gets the tone. At 44.1 kHz, 0.06 radians per frame is about 421 Hz,
    // and the sum stays within 0.8.
    for (std::size_t i = 0; i < kFrames; ++i) left[i] = 0.3f * left[i] + 0.5f * std::sin(0.06f * i);
  }
  template <typename Analyser>
  void Feed(Analyser& analyser) const {
    for (std::size_t start = 0; start < kFrames; start += 8192) {
      corvane::analysis::AnalysisBlock block;
      // A minute is 2,646,000 frames: 322 full blocks and a last one of 8176.
      block.frames = static_cast<std::uint32_t>(std::min<std::size_t>(8192, kFrames - start));
      block.channelCount = 2;
      block.channels[0] = left.data() + start;
      block.channels[1] = right.data() + start;
      analyser.Process(block);
    }
  }
  static constexpr std::size_t kFrames = 60 * 44100;
  std::vector<float> left, right;
};

void BM_BandEnergies_OneMinuteStereo(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count, and the noise needs to be made only once.
  static const Minute minute;
  for (auto _ : state) {
    corvane::analysis::BandEnergyAnalyser analyser(static_cast<std::uint64_t>(state.range(0)),
                                                   44100.0);
    minute.Feed(analyser);
    benchmark::DoNotOptimize(analyser.GetBands().data());
  }
}

void BM_Regions_OneMinuteStereo(benchmark::State& state) {
  static const Minute minute;
  for (auto _ : state) {
    corvane::analysis::RegionAnalyser analyser(44100);
    minute.Feed(analyser);
    benchmark::DoNotOptimize(analyser.GetRegions().data());
  }
}

BENCHMARK(BM_BandEnergies_OneMinuteStereo)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regions_OneMinuteStereo)->Unit(benchmark::kMillisecond);

}  // namespace
