// The audio engine's block at 48 kHz, 64 frames, 17 stereo buses (34 channels):
// - idle (a song loaded, no voice, not scrubbing) against a memset of the same 34 channels and
//   fluidsynth's idle block of the same size (17 stereo outputs, reverb and chorus off);
// - with the sampler controller's pad load (32 pads struck 8 times within 2 s through the
//   resampler), the song playing in slot 32 and the metronome clicking, against the sampler
//   controller alone with the same pads and song: the mean block (thread CPU time) over 3 s.
#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/audio_engine.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/host_transport.h"
#include "corvane/engine/plugin_parameter.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"
#include "corvane/platform/denormals.h"

namespace {

using corvane::audio::AudioBuffer;
using corvane::audio::AudioBufferView;
using corvane::audio::AudioCache;
using corvane::quillfin::engine::AudioEngine;
using corvane::quillfin::engine::MetronomeController;
using corvane::quillfin::engine::SamplerController;
namespace model = corvane::quillfin::model;
using P = corvane::audio::StandardSampleDefinition::Parameter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBuses = 17;
constexpr int kChannels = 2 * kBuses;

std::shared_ptr<AudioCache> Tone(double seconds, float level) {
  const auto frames = static_cast<std::uint64_t>(seconds * kRate);
  auto cache = std::make_shared<AudioCache>("tone", kRate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t n = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + i) / kRate;
      chunk.GetChannel(0)[i] = level * static_cast<float>(std::sin(2 * M_PI * 220 * t));
      chunk.GetChannel(1)[i] = level * static_cast<float>(std::sin(2 * M_PI * 330 * t));
    }
    cache->GetAudioChunkCache().Write(first,
                                      AudioBufferView::FrameRange(AudioBufferView(chunk), 0, n));
  }
  return cache;
}

// The host side of the parameters, which the benchmark never moves.
class QuietHostParameter : public corvane::quillfin::HostParameter {
 public:
  float GetNormalisedValue() const override { return position_; }
  void SetNormalisedValueNotifyingHost(float position) override { position_ = position; }

 private:
  float position_ = 0.0f;
};
class QuietHost : public corvane::quillfin::HostParameterFactory {
 public:
  std::unique_ptr<corvane::quillfin::HostParameter> CreateHostParameter(
      const corvane::quillfin::PluginParameterDefinition&) override {
    return std::make_unique<QuietHostParameter>();
  }
};

// One instance's model with a song of 32 empty pads, and an engine over it as the shell makes it.
struct Instance {
  // With pads: 32 slices laid in the model, 2 s each from 0.3 s × pad on, 3 semitones up, played
  // polyphonically, the song resampled (the pads' samples are made by the sampler controller from
  // them).
  explicit Instance(bool pads = false) : transport(model.GetHost()), adapter(Definitions(), host) {
    distributor.SetMapping(corvane::quillfin::engine::MidiDistributor::GenericKeyboard());
    auto song = std::make_unique<model::SourceSong>();
    song->AddChildGroup(std::make_unique<model::Metronome>());
    auto palette = std::make_unique<model::SlicePalette>();
    for (unsigned i = 0; i < model::SlicePalette::kPadCount; ++i)
      palette->AddChildGroup(std::make_unique<model::SlicePad>());
    if (pads) {
      palette->polyphonicMode.Set(true);
      song->pitchShiftingMethod.Set(
          corvane::audio::PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
      song->length.Set(12.0);
      for (unsigned i = 0; i < model::SlicePalette::kPadCount; ++i) {
        auto slice = std::make_unique<model::Slice>();
        slice->startPosition.Set(0.3 * i);
        slice->endPosition.Set(0.3 * i + 2.0);
        slice->keySemitoneOffset.Set(3.0);
        slice->outputChannel.Set(i % kBuses);
        palette->GetSlicePad(i)->AddChildGroup(std::move(slice));
      }
    }
    song->AddChildGroup(std::move(palette));
    model.GetProject().AddChildGroup(std::move(song));
    engine = std::make_unique<AudioEngine>(
        [](std::function<void()> fn) { fn(); }, kBuses, Tone(12.0, 0.3), model.GetProject(),
        model.GetFactory(), transport, adapter, distributor, model.GetHistory(),
        MetronomeController::Sounds{Tone(0.02, 0.5), Tone(0.02, 0.4)});
    engine->prepareToPlay(kBlock, kRate);
  }
  static corvane::quillfin::PluginParameterDefinitions Definitions() {
    corvane::quillfin::PluginParameterDefinition playMode;
    playMode.id = corvane::quillfin::parameter_id::kPlayMode;
    playMode.name = playMode.id;
    playMode.range = corvane::quillfin::ParameterRange(0.0f, 1.0f);
    return {playMode};
  }

  model::InstanceModel model;
  corvane::quillfin::engine::HostTransport transport;
  QuietHost host;
  corvane::quillfin::PluginParameterAdapter adapter;
  corvane::quillfin::engine::MidiDistributor distributor;
  std::unique_ptr<AudioEngine> engine;
};

float peak_ = 0.0f;
double ThreadMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The output as the processor hands it over: every channel cleared, and marked so.
AudioBufferView ClearedView(AudioBuffer& out) {
  AudioBufferView view(out);
  view.SetSilentMask(AudioBufferView::kAllSilent);
  return view;
}

void BM_EngineIdleBlock(benchmark::State& state) {
  Instance instance;
  AudioBuffer out(kChannels, kBlock);
  const AudioBufferView view = ClearedView(out);
  const corvane::platform::DenormalGuard denormals;
  for (int i = 0; i < 100; ++i) instance.engine->getNextAudioBlock(view);  // the first commands
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) std::memset(out.GetChannel(c), 0, kBlock * sizeof(float));
    instance.engine->getNextAudioBlock(view);
    benchmark::DoNotOptimize(out.GetChannel(0));
  }
  corvane::log::DrainRealtimeLog();
}

void BM_MemsetBlock(benchmark::State& state) {
  AudioBuffer out(kChannels, kBlock);
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) std::memset(out.GetChannel(c), 0, kBlock * sizeof(float));
    benchmark::DoNotOptimize(out.GetChannel(0));
    benchmark::ClobberMemory();
  }
}

void BM_FluidsynthIdleBlock(benchmark::State& state) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.audio-channels", kBuses);
  fluid_settings_setint(settings, "synth.audio-groups", kBuses);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  AudioBuffer out(kChannels, kBlock);
  std::vector<float*> left, right;
  for (int b = 0; b < kBuses; ++b) {
    left.push_back(out.GetChannel(2 * b));
    right.push_back(out.GetChannel(2 * b + 1));
  }
  for (auto _ : state) {
    fluid_synth_nwrite_float(synth, kBlock, left.data(), right.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(out.GetChannel(0));
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}

// Starts the song in slot 32 (and the metronome on it), after the controller's first commands.
void Start(SamplerController& controller, bool metronome) {
  auto& audio = controller.GetAudio();
  if (metronome) {
    audio.SetMetronomeTempoMap(std::make_shared<const corvane::musical_theory::TempoMap>(
        120.0, 0.25, corvane::musical_theory::TimeSignature(4, 4)));
    audio.SetMetronomeSlot(SamplerController::kSongSlot);
  }
  audio.PadOn(SamplerController::kSongSlot, 1.0f);
}

// Renders 3 s of the pad load through render(view); the mean block in µs of thread time.
// timer() runs every 30 blocks (40 ms), untimed: the message thread's part.
template <typename Render, typename Timer>
double MeanBlock(Render&& render, Timer&& timer,
                 corvane::quillfin::engine::MidiDistributor& distributor) {
  AudioBuffer out(kChannels, kBlock);
  const AudioBufferView view = ClearedView(out);
  juce::MidiBuffer midi;
  midi.ensureSize(1 << 14);
  const int blocks = static_cast<int>(3.0 * kRate / kBlock);
  double total = 0.0;
  const corvane::platform::DenormalGuard denormals;
  for (int block = 0; block < blocks; ++block) {
    midi.clear();
    for (int k = 0; k < 256; ++k) {
      const int frame = 657 + k * 375;
      if (frame >= block * kBlock && frame < (block + 1) * kBlock) {
        const std::uint8_t on[] = {0x90, static_cast<std::uint8_t>(36 + k % 32), 100};
        midi.addEvent(on, 3, frame - block * kBlock);
      }
    }
    for (int c = 0; c < kChannels; ++c) std::memset(out.GetChannel(c), 0, kBlock * sizeof(float));
    distributor.SetCurrentBuffer(&midi);
    const double start = ThreadMicros();
    render(view);
    total += ThreadMicros() - start;
    for (int c = 0; c < kChannels; ++c)
      for (int i = 0; i < kBlock; ++i) peak_ = std::max(peak_, std::abs(out.GetChannel(c)[i]));
    distributor.SetCurrentBuffer(nullptr);
    if (block % 30 == 29) timer();
  }
  corvane::log::DrainRealtimeLog();
  return total / blocks;
}

// range(0): 1 the whole engine (pads, song, metronome, idle preview), 0 its sampler controller
// alone on the same model (pads and song).
void BM_PadLoad(benchmark::State& state) {
  const bool whole = state.range(0) == 1;
  double mean = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Instance instance(true);
    AudioBuffer first(kChannels, kBlock);
    instance.engine->getNextAudioBlock(AudioBufferView(first));
    SamplerController& controller = *instance.engine->GetAudio().GetSamplerController();
    Start(controller, whole);
    state.ResumeTiming();
    mean = MeanBlock(
        [&](AudioBufferView view) {
          if (whole) {
            instance.engine->getNextAudioBlock(view);
          } else {
            controller.GetNextAudioBlock(view);
          }
        },
        [&] {
          instance.engine->FlushSamplerControllerMain();
          instance.engine->ReleaseHandedBackBuffers();
          instance.engine->FlushMetronomeControllerMain();
        },
        instance.distributor);
  }
  state.counters["mean_block_us"] = mean;
  state.counters["peak"] = peak_;
}

BENCHMARK(BM_EngineIdleBlock);
BENCHMARK(BM_MemsetBlock);
BENCHMARK(BM_FluidsynthIdleBlock);
BENCHMARK(BM_PadLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
