// Saving and restoring a full project (32 pads with slices, a 128-marker tempo map) through the
// processor's getStateInformation and setStateInformation, against RapidJSON on the same text:
// its writer over the parsed document, and its parser plus a validator of the project schema
// (compiled once). The restore migrates, validates and builds the tree, and marks the song's
// file, which is not on this machine, missing.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/model/stored_project.h"
#include "corvane/quillfin/plugin_factory.h"
#include "model/state_peers.h"

namespace corvane::quillfin {
namespace {

// The stored text of the full project: 32 sliced pads, a 128-marker map, a few regions.
std::string FullText() {
  model::InstanceModel model;
  const data::ScopedRecordingPause pause(&model.GetHistory());
  model::test::FillFullProject(model.GetProject(), 16);
  return model.SaveState();
}

struct Processor {
  Processor() : processor(CreatePluginProcessor("corvane-bench")) {
    processor->setStateInformation(text.data(), static_cast<int>(text.size()));
  }
  const juce::ScopedJuceInitialiser_GUI framework;
  const std::string text = FullText();
  std::unique_ptr<juce::AudioProcessor> processor;
};

void BM_PluginSaveState(benchmark::State& state) {
  Processor p;
  std::size_t bytes = 0;
  for (auto _ : state) {
    juce::MemoryBlock block;
    p.processor->getStateInformation(block);
    bytes = block.getSize();
    benchmark::DoNotOptimize(block.getData());
  }
  if (bytes != p.text.size()) state.SkipWithError("the saved chunk is not the restored text");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PluginSaveState)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonWriterPeer(benchmark::State& state) {
  model::bench::RapidJsonWriterPeer(state, FullText());
}
BENCHMARK(BM_RapidJsonWriterPeer)->Unit(benchmark::kMicrosecond);

void BM_PluginRestoreState(benchmark::State& state) {
  Processor p;
  for (auto _ : state) {
    p.processor->setStateInformation(p.text.data(), static_cast<int>(p.text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.text.size()));
}
BENCHMARK(BM_PluginRestoreState)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonParseAndValidatePeer(benchmark::State& state) {
  model::bench::RapidJsonParseAndValidatePeer(state, FullText());
}
BENCHMARK(BM_RapidJsonParseAndValidatePeer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::quillfin
