// Parsing and writing a five-parameter command: our DataCommand against plain RapidJSON doing the
// same work (parse, find the members, copy the parameters; write the members in order).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "corvane/data/action_list.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/data_value.h"

namespace {

const std::string kCommand =
    R"({"name":"SetSliceParameters","endpoint":"project.sourceSong.slicePalette",)"
    R"("parameters":{"slice_index":3,"Gain":0.5,"Attack":0.01,"Release":1.25,"Reverse":false}})";

void DataCommandParse(benchmark::State& state) {
  for (auto _ : state) {
    corvane::data::DataCommand command(kCommand);
    benchmark::DoNotOptimize(command.IsValid());
  }
}
BENCHMARK(DataCommandParse);

void RapidJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document scratch;
    scratch.Parse(kCommand.data(), kCommand.size());
    rapidjson::Document parameters;
    bool valid = false;
    if (!scratch.HasParseError() && scratch.IsObject()) {
      const auto name = scratch.FindMember("name");
      const auto endpoint = scratch.FindMember("endpoint");
      const auto params = scratch.FindMember("parameters");
      valid = name != scratch.MemberEnd() && endpoint != scratch.MemberEnd() &&
              params != scratch.MemberEnd() && params->value.IsObject();
      if (valid) {
        std::string text(name->value.GetString(), name->value.GetStringLength());
        std::string path(endpoint->value.GetString(), endpoint->value.GetStringLength());
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(path);
        parameters.CopyFrom(params->value, parameters.GetAllocator());
      }
    }
    benchmark::DoNotOptimize(valid);
  }
}
BENCHMARK(RapidJsonParse);

void DataCommandWrite(benchmark::State& state) {
  const corvane::data::DataCommand command(kCommand);
  for (auto _ : state) {
    std::string text = command.ToJson();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(DataCommandWrite);

void RapidJsonWrite(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(kCommand.data(), kCommand.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("endpoint");
    writer.String(document["endpoint"].GetString());
    writer.Key("object_type");
    writer.String("INVALID");
    writer.Key("name");
    writer.String(document["name"].GetString());
    writer.Key("parameters");
    document["parameters"].Accept(writer);
    writer.EndObject();
    std::string text(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(RapidJsonWrite);

}  // namespace

// DataValue::Set as a control drives it: ten observers, undo on. Every change is an undo action
// of its own (the history stays at its limit, so the oldest action goes each time); the same with
// the changes gathered in one open action (coalesced into one pair); and the same value with undo
// off, the floor that undo recording adds to.
namespace value_bench {

struct ObservedValue {
  explicit ObservedValue(bool undo) {
    if (undo) registry.EnableUndo();
    core.SetRegistry(&registry);
    value = core.CreateDataValue<double>("Level", 0.0, "a benchmarked value");
    for (int i = 0; i < 10; ++i) {
      value->AddCallback(handles, [this](const double& v) { sum += v; }, &observers[i]);
    }
  }
  ~ObservedValue() { handles.clear(); }

  corvane::data::DataRegistry registry{"Bench"};
  corvane::data::CoreDataGroup core;
  corvane::data::DataValue<double>* value = nullptr;
  corvane::data::CallerID observers[10];
  corvane::data::CallerID control;
  corvane::data::DataValue<double>::Handles handles;
  double sum = 0;
};

// Sets a new value on every iteration, as a dragged control does.
void SetRepeatedly(benchmark::State& state, ObservedValue& observed) {
  double next = 0;
  for (auto _ : state) {
    next += 1;
    observed.value->Set(next, &observed.control);
  }
  benchmark::DoNotOptimize(observed.sum);
}

void DataValueSetTenCallbacksUndoActionPerChange(benchmark::State& state) {
  ObservedValue observed(true);
  SetRepeatedly(state, observed);
}
BENCHMARK(DataValueSetTenCallbacksUndoActionPerChange);

void DataValueSetTenCallbacksUndoCoalesced(benchmark::State& state) {
  ObservedValue observed(true);
  corvane::data::ActionList& actions = *observed.registry.GetActionList();
  const std::int32_t gesture = actions.BeginAction("Drag");
  SetRepeatedly(state, observed);
  actions.EndAction(gesture);
}
BENCHMARK(DataValueSetTenCallbacksUndoCoalesced);

void DataValueSetTenCallbacksUndoOff(benchmark::State& state) {
  ObservedValue observed(false);
  SetRepeatedly(state, observed);
}
BENCHMARK(DataValueSetTenCallbacksUndoOff);

}  // namespace value_bench
