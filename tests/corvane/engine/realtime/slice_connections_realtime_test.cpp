// A sampler controller bound to a real model on a real message thread, which changes slice
// values of all 32 pads 2,000 times a second, lays and clears slices and floods "PadOn" and
// "PadOff", while a real audio thread plays MIDI and the host automates all 224 pad parameters
// every block: the audio thread allocates, frees and locks nothing but the chunk caches' locks,
// so no last reference is dropped there either.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/engine/plugin_parameter.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/engine/slice_connection.h"
#include "corvane/engine/slice_palette_controller.h"
#include "corvane/log/realtime_log.h"
#include "corvane/model/model_fixture.h"
#include "support/audio_files.h"
#include "support/block_driver.h"
#include "support/chunk_mutexes.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"
#include "support/scripted_parameter_host.h"

namespace corvane::quillfin::engine {
namespace {

using Clock = std::chrono::steady_clock;
using model::Slice;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
const auto& kSuffixes = SamplerController::SliceConnection::kHostParameterSuffixes;

PluginParameterDefinitions PadParameters() {
  PluginParameterDefinitions definitions;
  const float ranges[][2] = {{-24, 24}, {0.25f, 4}, {0, 1}, {-12, 12}, {0, 10}, {0, 10}, {0, 1}};
  for (int pad = 0; pad < kPadCount; ++pad)
    for (int kind = 0; kind < 7; ++kind)
      definitions.push_back(corvane::test::MakeParameterDefinition(
          MakePadParameterId(kSuffixes[kind], pad), ranges[kind][0], ranges[kind][1]));
  for (const char* id :
       {parameter_id::kDelete, parameter_id::kSlicerLeft, parameter_id::kSlicerRight,
        parameter_id::kSlicerSizeDown, parameter_id::kSlicerSizeUp, parameter_id::kAutoSet,
        parameter_id::kVoiceMode, parameter_id::kVelocitySensitive})
    definitions.push_back(corvane::test::MakeParameterDefinition(id, 0, 1));
  definitions.push_back(corvane::test::MakeParameterDefinition(parameter_id::kAutoSetMode, 0, 4));
  return definitions;
}

class SliceConnectionsRealtime : public model::test::ModelTest {};

TEST_F(SliceConnectionsRealtime, SliceEditsPadFloodsAndFullAutomationLeaveTheAudioThreadClean) {
  auto noise = corvane::test::MakeNoiseCache(4 * 48000, kRate, 11);
  model::SourceSong& song = AddSong();
  model::SlicePalette& palette = *song.GetSlicePalette();
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    song.length.Set(4.0);
    palette.polyphonicMode.Set(true);
    // The resampler, lighter than the phase vocoder, so that a sanitised build plays enough
    // blocks; both read the same chunks.
    song.pitchShiftingMethod.Set(audio::PitchShiftingMethod::RESAMPLER);
  }
  for (int pad = 0; pad < kPadCount; ++pad)
    LaySlice(*palette.GetSlicePad(pad), 0.1 * pad, 0.1 * pad + 0.5);
  SlicePaletteController paletteController(palette);
  corvane::test::ScriptedParameterHost host;
  PluginParameterAdapter adapter(PadParameters(), host);
  MidiDistributor distributor;
  distributor.SetMapping(MidiDistributor::GenericKeyboard());

  SamplerController::Bindings bindings;
  bindings.audioCache = noise;
  bindings.sourceSong = &song;
  bindings.slicePalette = &palette;
  bindings.project = &project;
  bindings.groupFactory = &model.GetFactory();
  bindings.actionList = &model.GetHistory();
  bindings.parameterAdapter = &adapter;
  auto controller = std::make_unique<SamplerController>(17, distributor, nullptr, bindings);
  auto owned =
      std::make_unique<corvane::test::BlockDriver>(*controller, distributor, nullptr, kRate, 34);
  corvane::test::BlockDriver& driver = *owned;
  driver.Prepare(kBlock);
  driver.flushAudioParameters = [&adapter] { adapter.GetAudioQueue().Flush(); };
  driver.flushMainParameters = [&adapter] { adapter.GetMainQueue().Flush(); };
  driver.setPlayheadPosition = [&song](double seconds, const data::CallerID& caller) {
    if (!song.isScrubbing.Get()) song.playheadPosition.Set(seconds, &caller);
  };

  std::vector<corvane::test::ScriptedHostParameter*> automated;
  for (int pad = 0; pad < kPadCount; ++pad)
    for (const char* suffix : kSuffixes)
      automated.push_back(&host.Parameter(MakePadParameterId(suffix, pad)));

  // The chunk locks a read of the whole cache takes: the only locks allowed.
  const std::vector<const void*> chunkMutexes =
      corvane::test::ChunkMutexes(noise->GetAudioChunkCache());

  std::atomic<bool> stop{false};
  std::atomic<int> blocksDone{0};
  corvane::test::RealtimeCounts counts;
  std::thread audioThread([&] {
    corvane::test::RealtimeScope scope(chunkMutexes);
    for (int block = 0; !stop.load(); ++block) {
      juce::MidiBuffer& midi = driver.Midi();
      midi.clear();
      const int note = 36 + block % 40;
      midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(1 + block % 127)),
                    block % kBlock);
      midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (block + 9) % 40), (block * 7) % kBlock);
      // The host automates every pad parameter in every block.
      for (std::size_t i = 0; i < automated.size(); ++i)
        automated[i]->AutomateNormalised(static_cast<float>((block + i) % 100) / 99.0f);
      driver.ProcessBlock(kBlock);
      blocksDone.store(block + 1);
      if (block % 16 == 0) std::this_thread::yield();
    }
    counts = scope.Counted();
  });

  // The message thread: a slice value every 0.5 ms, a slice cleared and laid again every 20 ms,
  // a flood of pad commands every 10 ms and the timer every 40 ms, for two seconds.
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  int edits = 0;
  int relaid = 0;
  int presses = 0;
  int ticks = 0;
  // Two seconds, and at least 200 blocks and the edits, re-lays and ticks checked below (a
  // sanitised build on a loaded machine does them slowly).
  const auto running = [&] {
    const auto elapsed = Clock::now() - start;
    const bool shortOfWork =
        blocksDone.load() < 200 || edits <= 1000 || relaid <= 20 || ticks <= 20;
    return elapsed < std::chrono::seconds(2) || (shortOfWork && elapsed < std::chrono::seconds(60));
  };
  while (running()) {
    next += std::chrono::microseconds(500);
    const int pad = edits % kPadCount;
    if (Slice* slice = palette.GetSlicePad(pad)->GetSlice()) {
      const double step = static_cast<double>(edits % 17);
      switch (edits / kPadCount % 6) {
        case 0:
          slice->level.Set(-12.0 + step);
          break;
        case 1:
          slice->filterFrequency.Set(100.0 + 500.0 * step);
          break;
        case 2:
          slice->keySemitoneOffset.Set(step - 8.0);
          break;
        case 3:
          slice->playbackSpeed.Set(0.5 + step / 10.0);
          break;
        case 4:
          slice->reverse.Set(!slice->reverse.Get());
          break;
        default:
          slice->endPosition.Set(slice->startPosition.Get() + 0.05 * (1.0 + step));
          break;
      }
    }
    ++edits;
    if (edits % 40 == 0) {
      model::SlicePad& relay = *palette.GetSlicePad(relaid % kPadCount);
      relay.RemoveAllChildGroups();
      LaySlice(relay, 0.05 * (relaid % 60), 0.05 * (relaid % 60) + 0.3);
      ++relaid;
    }
    if (edits % 20 == 0) {
      for (int i = 0; i < 40; ++i, ++presses) {
        const std::string index = std::to_string((presses * 5) % 33);
        if (i % 2 == 0)
          Run("project.sourceSong.slicePalette", "PadOn", "{\"slice_index\":" + index + "}");
        else
          Run("project.sourceSong.slicePalette", "PadOff",
              "{\"slice_index\":" + index +
                  ",\"ignore_hold_mode\":" + (presses % 7 == 0 ? "true" : "false") + "}");
      }
    }
    if (edits % 80 == 0) {
      driver.Timer();
      log::DrainRealtimeLog();
      ++ticks;
    }
    std::this_thread::sleep_until(next);
  }
  stop.store(true);
  audioThread.join();
  driver.Timer();
  log::DrainRealtimeLog();

  EXPECT_GE(blocksDone.load(), 200);
  EXPECT_GT(edits, 1000);
  RecordProperty("blocks", blocksDone.load());
  EXPECT_GT(relaid, 20);
  EXPECT_GT(ticks, 20);
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(counts));
  owned.reset();
  controller.reset();
}

}  // namespace
}  // namespace corvane::quillfin::engine
