// One biquad section per channel over a minute of stereo noise at 48 kHz: ours block by block, and
// sox's biquad effect on the same samples read from a float WAV (the sox figure includes starting
// the process and reading the file, which a minute of audio makes small). Then the combo filter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/signal/biquad_filter.h"
#include "corvane/audio/signal/combo_filter.h"

namespace corvane::audio {
namespace {

constexpr double kRate = 48000.0;
// 2,880,000 frames are exactly 5625 blocks of 512. ProcessInBlocks depends on this, since it
// doesn't shorten a last block.
constexpr std::uint64_t kFrames = 60 * 48000;
constexpr std::uint64_t kBlock = 512;

// One generator fills the left channel and then carries on into the right, so the channels differ,
// yet the fixed seed repeats both from run to run.
AudioBuffer MakeNoise() {
  AudioBuffer buffer(2, kFrames);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-0.25f, 0.25f);
  for (std::uint64_t c = 0; c < 2; ++c)
    for (std::uint64_t i = 0; i < kFrames; ++i) buffer.GetChannel(c)[i] = value(random);
  return buffer;
}

const AudioBuffer& Noise() {
  static const AudioBuffer noise = MakeNoise();
  return noise;
}

// Both biquad benchmarks take their filter from here, so ours and sox run the same coefficients.
// UpdateCoefficients has to come last: BM_SoxBiquad reads the coefficients without processing a
// block first.
BiquadFilter MakeLowPass() {
  BiquadFilter filter(BiquadFilter::LOW_PASS, 2);  // one section per stereo channel
  filter.Prepare(kBlock, kRate);
  filter.SetFrequency(1000.0);
  filter.SetQ(0.707);
  filter.SetMix(1.0);
  filter.UpdateCoefficients();
  return filter;
}

// Filters in place. The processor carries its state from one block to the next, so the blocks must
// go through in order.
void ProcessInBlocks(SignalProcessor& processor, AudioBuffer& buffer) {
  const AudioBufferView whole(buffer);
  for (std::uint64_t first = 0; first < kFrames; first += kBlock)
    processor.Process(AudioBufferView::FrameRange(whole, first, kBlock));
}

// A private copy for the filters to overwrite, which leaves the shared noise intact for the other
// benchmarks.
AudioBuffer CopyOfNoise() {
  AudioBuffer copy(2, kFrames);
  // The cast is there because the view is built from a non-const buffer; this view is only the
  // source of the copy.
  AudioBufferView(copy).CopyFrom(AudioBufferView(const_cast<AudioBuffer&>(Noise())));
  return copy;
}

// The copy is made once, outside the timing, so an iteration filters the output of the one before
// it.
void BM_Biquad(benchmark::State& state) {
  BiquadFilter filter = MakeLowPass();
  AudioBuffer buffer = CopyOfNoise();
  for (auto _ : state) {
    ProcessInBlocks(filter, buffer);
    benchmark::DoNotOptimize(buffer.GetChannel(0)[kFrames - 1]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * 2));
}
BENCHMARK(BM_Biquad)->Unit(benchmark::kMillisecond);

void BM_SoxBiquad(benchmark::State& state) {
  const std::string raw = "/tmp/corvane_signal_bench_noise.f32";
  const std::string wav = "/tmp/corvane_signal_bench_noise.wav";
  {
    // Interleaved, as sox reads raw stereo.
    std::vector<float> interleaved(kFrames * 2);
    for (std::uint64_t i = 0; i < kFrames; ++i)
      for (std::uint64_t c = 0; c < 2; ++c) interleaved[i * 2 + c] = Noise().GetChannel(c)[i];
    // The stream is a temporary, closed at the end of this statement, so the samples are flushed
    // before sox opens the file.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()),
               static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  }
  // Untimed conversion to a WAV of 32-bit floats. The -D option turns dithering off, so sox adds
  // no noise of its own.
  if (std::system(
          ("sox -D -t f32 -r 48000 -c 2 " + raw + " -e floating-point -b 32 " + wav).c_str()) !=
      0) {
    state.SkipWithError("sox could not write the input");
    return;
  }
  const BiquadFilter filter = MakeLowPass();
  const BiquadFilter::Coefficients& k = filter.GetCoefficients();
  char command[512];
  // Seventeen significant digits carry a double through text unchanged. The order is b0 b1 b2 a0
  // a1 a2, with a0 given as 1 because the coefficients are already normalised. The null output
  // discards the result, so no file writing is timed.
  std::snprintf(command, sizeof command,
                "sox -D %s -t null - biquad %.17g %.17g %.17g 1 %.17g %.17g", wav.c_str(), k.b0,
                k.b1, k.b2, k.a1, k.a2);
  for (auto _ : state) {
    if (std::system(command) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * 2));
  std::remove(raw.c_str());
  std::remove(wav.c_str());
}
// The work happens in a child process, whose CPU time isn't counted as this process's own, so wall
// time is used.
BENCHMARK(BM_SoxBiquad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComboFilterStatic(benchmark::State& state) {
  ComboFilter filter;
  filter.SetTargetKnob(0.3);
  filter.Prepare(kBlock, kRate);
  AudioBuffer buffer = CopyOfNoise();
  for (auto _ : state) {
    ProcessInBlocks(filter, buffer);
    benchmark::DoNotOptimize(buffer.GetChannel(0)[kFrames - 1]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * 2));
}
BENCHMARK(BM_ComboFilterStatic)->Unit(benchmark::kMillisecond);

// The knob always on its way: between 0.1 and 0.9 and back, crossing 0.5 each time.
void BM_ComboFilterSweeping(benchmark::State& state) {
  ComboFilter filter;
  filter.SetTargetKnob(0.1);
  filter.Prepare(kBlock, kRate);
  AudioBuffer buffer = CopyOfNoise();
  const AudioBufferView whole(buffer);
  bool up = true;
  for (auto _ : state) {
    // Written out instead of calling ProcessInBlocks, because the knob has to be checked between
    // blocks.
    for (std::uint64_t first = 0; first < kFrames; first += kBlock) {
      // A new target is set only on arrival, so the filter's own smoothing sets the pace. The
      // exact comparison needs the current knob to land precisely on the target; otherwise the
      // sweep would stop after its first leg.
      if (filter.GetCurrentKnob() == filter.GetTargetKnob()) {
        filter.SetTargetKnob(up ? 0.9 : 0.1);
        up = !up;
      }
      filter.Process(AudioBufferView::FrameRange(whole, first, kBlock));
    }
    benchmark::DoNotOptimize(buffer.GetChannel(0)[kFrames - 1]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * 2));
}
BENCHMARK(BM_ComboFilterSweeping)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::audio
