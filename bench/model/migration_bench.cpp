// The migration of a large version-13 project (16 slices, a beat list of 3,600 beats with 2 ms
// jitter, region texts of 2,000 regions) to 32, against RapidJSON's parse plus write of the same
// text; and the step 27 → 28 alone, which turns the beats into a tempo map.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <sstream>
#include <string>

#include "corvane/data/json_parsing.h"
#include "corvane/data/value_text.h"
#include "corvane/model/model_classes.h"
#include "corvane/model/project_schema.h"
#include "corvane/model/version_downgrader.h"

namespace corvane::quillfin::model {
namespace {

// Makes the one input that the three benchmarks share: a current model is filled, saved and taken
// down to version 13, then three of its strings are replaced by long lists and the document is
// written out again. The fixed seed gives each benchmark the same text, so the migration and its
// RapidJSON peer can be compared by bytes per second. Each benchmark builds the text before its
// timed loop.
std::string LargeVersion13Text() {
  InstanceModel model;
  {
    // The pause ends with this block, so filling the project records no undo history.
    const data::ScopedRecordingPause pause(&model.GetHistory());
    test::FillProjectOfVersion(model.GetProject(), 13);
  }
  rapidjson::Document document;
  data::JsonParseFailure failure;
  data::ParseJson(test::Downgrade(model.SaveState(), 13), document, failure);
  auto& allocator = document.GetAllocator();
  rapidjson::Value& song = document["project"]["sourceSong"];
  std::mt19937 random(13);
  std::uniform_real_distribution<double> jitter(-0.002, 0.002);
  std::string beats;
  // Beats lie 0.5 s apart from 0.01 s on, so beat 2 falls within 1.008 to 1.012 s. The jitter is
  // far smaller than the spacing and cannot swap two beats.
  for (int i = 0; i < 3600; ++i) beats += data::ValueToText(i * 0.5 + 0.01 + jitter(random)) + ",";
  std::string regions;
  for (int i = 0; i < 2000; ++i) {
    // Each region is start|end, 0.4 s long with a gap of 0.5 s: region 1 is 0.9 to 1.3 and region
    // 2 starts at 1.8.
    regions += data::ValueToText(i * 0.9) + "|" + data::ValueToText(i * 0.9 + 0.4) + ",";
  }
  // With an allocator SetString copies the characters into the document, which then no longer
  // depends on the local strings.
  song["BeatGrid"].SetString(beats.c_str(), allocator);
  song["CleanSampleData"].SetString(regions.c_str(), allocator);
  song["SampleFinderResult"].SetString(regions.c_str(), allocator);
  return data::WriteJson(document);
}

void BM_MigrateLargeVersion13(benchmark::State& state) {
  const std::string text = LargeVersion13Text();
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  // Takes whatever the schema writes to its two streams, keeping it off the console.
  std::ostringstream quiet;
  ProjectSchema schema(factory, quiet, quiet);
  for (auto _ : state) benchmark::DoNotOptimize(schema.Migrate(text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MigrateLargeVersion13)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonParseAndWritePeer(benchmark::State& state) {
  const std::string text = LargeVersion13Text();
  for (auto _ : state) {
    // A new document per iteration, so allocating its memory is part of the measured time.
    rapidjson::Document document;
    document.Parse(text.c_str());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonParseAndWritePeer)->Unit(benchmark::kMicrosecond);

// The step 27 → 28 on the same song, its beat list already typed by 21 → 22.
void BM_Step27To28(benchmark::State& state) {
  const std::string text = LargeVersion13Text();
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  std::ostringstream quiet;
  ProjectSchema schema(factory, quiet, quiet);
  rapidjson::Document prepared;
  data::JsonParseFailure failure;
  data::ParseJson(text, prepared, failure);
  // Runs the steps 13 to 26 in order, untimed, which leaves the document at version 27.
  for (int from = 13; from < 27; ++from) schema.RunStep(from, prepared);
  for (auto _ : state) {
    state.PauseTiming();
    rapidjson::Document document;
    // RunStep works on the document in place, so each iteration needs a fresh copy of the prepared
    // one; the copying is not timed.
    document.CopyFrom(prepared, document.GetAllocator());
    state.ResumeTiming();
    benchmark::DoNotOptimize(schema.RunStep(27, document));
  }
}
BENCHMARK(BM_Step27To28)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::quillfin::model
