// processBlock's own cost per block: without an engine against a bare framework processor that
// clears the same 34 channels, and with an idle engine against that engine's block called
// directly; and a 20 s decaying filter tail rendered through processBlock while the host leaves
// the denormal flags off, against the same engine with the flags on. Allocations per block are
// counted by the real-time harness.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/signal/biquad_filter.h"
#include "corvane/data/caller_id.h"
#include "corvane/engine/audio_engine.h"
#include "corvane/engine/audio_engine_base.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"
#include "corvane/platform/denormals.h"
#include "corvane/quillfin/host_identity.h"
#include "corvane/quillfin/plugin_processor.h"
#include "support/bare_processor.h"
#include "support/realtime_scope.h"

namespace {

using corvane::quillfin::PluginProcessor;

void UseFramework() {
  static juce::ScopedJuceInitialiser_GUI* framework = new juce::ScopedJuceInitialiser_GUI();
  (void)framework;
}

std::unique_ptr<PluginProcessor> MakeProcessor(int frames) {
  UseFramework();
  auto processor = std::make_unique<PluginProcessor>(corvane::quillfin::IdentifyHost("bench"));
  processor->prepareToPlay(44100.0, frames);
  return processor;
}

// The framework's processor at its barest: the same clearing of every output channel.
class BareProcessor : public corvane::test::BareProcessor {
 public:
  BareProcessor()
      : corvane::test::BareProcessor(
            PluginProcessor::MakeBuses(corvane::quillfin::HostKind::kOther)) {}
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override {
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
      buffer.clear(channel, 0, buffer.getNumSamples());
  }
  using corvane::test::BareProcessor::processBlock;
};

// One low-pass filter ringing out after one impulse.
class BenchEngine : public corvane::quillfin::engine::AudioEngineBase {
 public:
  BenchEngine() {
    lowPass_.SetFrequency(120.0);
    lowPass_.SetQ(0.9);
    lowPass_.SetMix(1.0);
  }
  void prepareToPlay(int frames, double rate) override {
    lowPass_.Prepare(static_cast<std::uint64_t>(frames), rate);
    lowPass_.UpdateCoefficients();
    impulse_ = true;
  }
  void releaseResources() override {}
  void getNextAudioBlock(corvane::audio::AudioBufferView output) override {
    if (impulse_) {
      output.GetChannel(0)[0] = 1.0f;
      output.GetChannel(1)[0] = 1.0f;
      impulse_ = false;
    }
    float* channels[2] = {output.GetChannel(0), output.GetChannel(1)};
    corvane::audio::AudioBufferView main(channels, 2, output.GetNumFrames());
    lowPass_.Process(main);
  }
  bool HasSamplerController() const override { return false; }
  void FlushSamplerControllerMain() override {}
  int GetPlayingSlice() const override { return -1; }
  double GetPublishedPlayhead() const override { return 0.0; }
  const corvane::data::CallerID& GetSamplerCallerID() const override { return caller_; }
  void ReleaseHandedBackBuffers() override {}
  void FlushMetronomeControllerMain() override {}
  void Restart() {
    impulse_ = true;
    lowPass_.ClearState();
  }

 private:
  bool impulse_ = true;
  corvane::audio::BiquadFilter lowPass_{corvane::audio::BiquadFilter::LOW_PASS, 2};
  corvane::data::CallerID caller_;
};

// A second of silence as the song and as each click.
std::shared_ptr<corvane::audio::AudioCache> Silence(double seconds) {
  const auto frames = static_cast<std::uint64_t>(seconds * 44100.0);
  return std::make_shared<corvane::audio::AudioCache>("silence", 44100.0, frames, 0, 8192);
}

// The engine of a loaded song with 32 empty pads, nothing playing: the processor's idle engine.
std::unique_ptr<corvane::quillfin::engine::AudioEngine> MakeIdleEngine(PluginProcessor& processor) {
  namespace model = corvane::quillfin::model;
  auto song = std::make_unique<model::SourceSong>();
  song->AddChildGroup(std::make_unique<model::Metronome>());
  auto palette = std::make_unique<model::SlicePalette>();
  for (unsigned i = 0; i < model::SlicePalette::kPadCount; ++i)
    palette->AddChildGroup(std::make_unique<model::SlicePad>());
  song->AddChildGroup(std::move(palette));
  auto& instance = processor.GetModel();
  instance.GetProject().AddChildGroup(std::move(song));
  return std::make_unique<corvane::quillfin::engine::AudioEngine>(
      [&processor](std::function<void()> fn) { processor.RunWithAudioLock(std::move(fn)); },
      processor.getTotalNumOutputChannels() / 2, Silence(1.0), instance.GetProject(),
      instance.GetFactory(), processor.GetHostTransport(), processor.GetParameterAdapter(),
      processor.GetMidiDistributor(), instance.GetHistory(),
      corvane::quillfin::engine::MetronomeController::Sounds{Silence(0.02), Silence(0.02)});
}

void CountAllocations(benchmark::State& state, std::size_t allocations, std::size_t blocks) {
  state.counters["allocations_per_block"] =
      blocks == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(blocks);
}

// Blocks of the range's frames through a framework processor, with the allocations per block.
template <typename Processor>
void RenderBlocks(benchmark::State& state, Processor& processor, bool countAllocations) {
  const int frames = static_cast<int>(state.range(0));
  juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), frames);
  juce::MidiBuffer midi;
  std::size_t blocks = 0;
  corvane::test::RealtimeScope scope;
  for (auto _ : state) {
    buffer.setNotClear();
    processor.processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
    ++blocks;
  }
  if (countAllocations) CountAllocations(state, scope.Allocations(), blocks);
}

void BM_ProcessBlockWithoutEngine(benchmark::State& state) {
  auto processor = MakeProcessor(static_cast<int>(state.range(0)));
  RenderBlocks(state, *processor, true);
}
BENCHMARK(BM_ProcessBlockWithoutEngine)->Arg(64)->Arg(512)->Arg(4096);

void BM_BareFrameworkProcessor(benchmark::State& state) {
  UseFramework();
  BareProcessor processor;
  RenderBlocks(state, processor, false);
}
BENCHMARK(BM_BareFrameworkProcessor)->Arg(64)->Arg(512)->Arg(4096);

void BM_ProcessBlockWithIdleEngine(benchmark::State& state) {
  auto processor = MakeProcessor(static_cast<int>(state.range(0)));
  processor->SetAudioEngine(MakeIdleEngine(*processor));
  RenderBlocks(state, *processor, true);
}
BENCHMARK(BM_ProcessBlockWithIdleEngine)->Arg(64)->Arg(512)->Arg(4096);

void BM_IdleEngineDirectly(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  auto processor = MakeProcessor(frames);
  auto engine = MakeIdleEngine(*processor);
  engine->prepareToPlay(frames, 44100.0);
  juce::AudioBuffer<float> buffer(34, frames);
  for (auto _ : state) {
    // The same clearing the processor does first, then the engine's block.
    for (int channel = 0; channel < 34; ++channel) buffer.clear(channel, 0, frames);
    engine->getNextAudioBlock(corvane::audio::AudioBufferView(buffer.getArrayOfWritePointers(), 34,
                                                              static_cast<std::uint64_t>(frames)));
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
}
BENCHMARK(BM_IdleEngineDirectly)->Arg(64)->Arg(512)->Arg(4096);

// 20 s of a low-pass tail after one impulse in 512-frame blocks: state.range(0) 1 renders through
// processBlock (which sets the flags itself) on a thread whose flags are off; 0 renders the engine
// directly with the host's flags off; 2 the engine directly with the flags on.
void BM_FilterTail(benchmark::State& state) {
  constexpr int kFrames = 512;
  constexpr int kBlocks = 20 * 44100 / kFrames;
  const auto mode = state.range(0);
  auto processor = MakeProcessor(kFrames);
  auto owned = std::make_unique<BenchEngine>();
  BenchEngine* engine = owned.get();
  BenchEngine direct;
  direct.prepareToPlay(kFrames, 44100.0);
  if (mode == 1) processor->SetAudioEngine(std::move(owned));
  juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), kFrames);
  juce::MidiBuffer midi;
  for (auto _ : state) {
    state.PauseTiming();
    engine->Restart();
    direct.Restart();
    state.ResumeTiming();
    for (int block = 0; block < kBlocks; ++block) {
      if (mode == 1) {
        processor->processBlock(buffer, midi);
      } else if (mode == 2) {
        const corvane::platform::DenormalGuard guard;
        buffer.clear();
        direct.getNextAudioBlock(corvane::audio::AudioBufferView(
            buffer.getArrayOfWritePointers(), 34, static_cast<std::uint64_t>(kFrames)));
      } else {
        buffer.clear();
        direct.getNextAudioBlock(corvane::audio::AudioBufferView(
            buffer.getArrayOfWritePointers(), 34, static_cast<std::uint64_t>(kFrames)));
      }
    }
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
}
BENCHMARK(BM_FilterTail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
