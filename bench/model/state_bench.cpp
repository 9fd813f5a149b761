// Saving and restoring a full project (32 slices, 1,000 regions, a 128-marker tempo map) against
// RapidJSON on the same text: its writer over the parsed document, and its parser plus a schema
// validator whose schema is compiled once. The restore's stages are measured one by one.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sstream>
#include <string>

#include "corvane/model/instance_model.h"
#include "corvane/model/model_classes.h"
#include "corvane/model/project.h"
#include "corvane/model/project_schema.h"
#include "corvane/model/source_song.h"
#include "corvane/model/stored_project.h"
#include "state_peers.h"

namespace corvane::quillfin::model {
namespace {

std::string FullText(int regions = 1000) {
  InstanceModel model;
  const data::ScopedRecordingPause pause(&model.GetHistory());
  test::FillFullProject(model.GetProject(), regions);
  return model.SaveState();
}

void BM_SaveFullProject(benchmark::State& state) {
  InstanceModel model;
  {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    test::FillFullProject(model.GetProject());
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string block = model.SaveState();
    bytes = block.size();
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SaveFullProject)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonWriterPeer(benchmark::State& state) {
  bench::RapidJsonWriterPeer(state, FullText());
}
BENCHMARK(BM_RapidJsonWriterPeer)->Unit(benchmark::kMicrosecond);

void BM_RestoreFullProject(benchmark::State& state) {
  const std::string text = FullText();
  InstanceModel model;
  std::ostringstream quiet;
  model.SetReportStreams(quiet, quiet);
  for (auto _ : state) benchmark::DoNotOptimize(model.RestoreState(text).replaced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RestoreFullProject)->Unit(benchmark::kMicrosecond);

// The restore's stages: the schema object with its compiled schema, the migration (parse, the
// checks and the write), then reading the text into a new project group.
void BM_RestoreStageSchemaBuild(benchmark::State& state) {
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  for (auto _ : state) {
    ProjectSchema schema(factory);
    benchmark::DoNotOptimize(&schema);
  }
}
BENCHMARK(BM_RestoreStageSchemaBuild)->Unit(benchmark::kMicrosecond);

void BM_RestoreStageMigrate(benchmark::State& state) {
  const std::string text = FullText();
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  ProjectSchema schema(factory);
  for (auto _ : state) benchmark::DoNotOptimize(schema.Migrate(text).size());
}
BENCHMARK(BM_RestoreStageMigrate)->Unit(benchmark::kMicrosecond);

void BM_RestoreStageRead(benchmark::State& state) {
  const std::string text = FullText();
  InstanceModel model;
  for (auto _ : state) {
    Project project;
    benchmark::DoNotOptimize(model.GetStateSerialization().Deserialize(project, text));
  }
}
BENCHMARK(BM_RestoreStageRead)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonParseAndValidatePeer(benchmark::State& state) {
  bench::RapidJsonParseAndValidatePeer(state, FullText());
}
BENCHMARK(BM_RapidJsonParseAndValidatePeer)->Unit(benchmark::kMicrosecond);

// Validation alone over projects with 10^3 and 10^4 regions: the time per region stays flat.
void BM_ValidateRegions(benchmark::State& state) {
  const std::string text = FullText(static_cast<int>(state.range(0)));
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  const ProjectSchema schema(factory);
  rapidjson::Document document;
  document.Parse(text.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(schema.Validate(document));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidateRegions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole restore of 10^4 regions, for the linear time of the region list.
void BM_RestoreRegions(benchmark::State& state) {
  const std::string text = FullText(static_cast<int>(state.range(0)));
  InstanceModel model;
  for (auto _ : state) benchmark::DoNotOptimize(model.RestoreState(text).replaced);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RestoreRegions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::quillfin::model
