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
      value->AddCallback(
          handles, [this](const double& v) { sum += v; }, &observers[i]);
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

// A whole project tree written as JSON text (with ids and transient values, as undo records and
// the group commands write it) and read back into a fresh tree through the factory: 32 pads,
// each with about 15 values and two slice groups of about 15 values. The peers are RapidJSON
// writing the same text (for our write) and parsing it (for our read), the floor of any writer
// and reader of it.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvane/data/data_group_factory.h"
#include "corvane/data/serialization/data_group_serialization_json.h"

namespace group_json_bench {

using corvane::data::DataGroup;

void AddValues(DataGroup& group, const char* prefix, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    switch (i % 5) {
      case 0:
        group.CreateDataValue<double>(name.c_str(), 0.25 * i, "a number");
        break;
      case 1:
        group.CreateDataValue<int>(name.c_str(), -i, "an integer");
        break;
      case 2:
        group.CreateDataValue<bool>(name.c_str(), i % 2 == 0, "a switch");
        break;
      case 3:
        group.CreateDataValue<std::string>(name.c_str(), "text " + name, "a text");
        break;
      default:
        group.CreateDataValue<unsigned>(name.c_str(), 7u * i, "a count");
        break;
    }
  }
}

struct Slice : DataGroup {
  Slice() : DataGroup("slice", "a slice", ALLOW_NO_CHILDREN) { AddValues(*this, "SliceValue", 15); }
};
struct SlicePad : DataGroup {
  SlicePad() : DataGroup("slicePad", "a pad", {{"slice", ONE_TO_MANY}}) {
    AddValues(*this, "PadValue", 15);
  }
};
struct SlicePalette : DataGroup {
  SlicePalette() : DataGroup("slicePalette", "the pads", {{"slicePad", ONE_TO_MANY}}) {
    AddValues(*this, "PaletteValue", 5);
  }
};
struct Project : DataGroup {
  Project() : DataGroup("project", "the project", {{"slicePalette", ONE_TO_ONE}}) {
    AddValues(*this, "ProjectValue", 15);
  }
};

struct ProjectTree {
  ProjectTree() {
    factory.RegisterCreator<Project>();
    factory.RegisterCreator<SlicePalette>();
    factory.RegisterCreator<SlicePad>();
    factory.RegisterCreator<Slice>();
    auto* palette = project.AddChildGroup(std::make_unique<SlicePalette>());
    for (int pad = 0; pad < 32; ++pad) {
      auto* added = palette->AddChildGroup(std::make_unique<SlicePad>());
      added->AddChildGroup(std::make_unique<Slice>());
      added->AddChildGroup(std::make_unique<Slice>());
    }
    project.SetRegistry(&registry);
    text = serializer.Serialize(project);
  }
  ~ProjectTree() { project.RemoveAllChildGroups(); }

  corvane::data::DataRegistry registry{"Bench"};
  corvane::data::DataGroupFactory factory;
  corvane::data::DataGroupSerializationJSON serializer{&factory, true, true};
  Project project;
  std::string text;
};

void BM_GroupJson_SerializeProject(benchmark::State& state) {
  ProjectTree tree;
  for (auto _ : state) {
    std::string text = tree.serializer.Serialize(tree.project);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_GroupJson_SerializeProject);

void BM_GroupJson_DeserializeProject(benchmark::State& state) {
  ProjectTree tree;
  for (auto _ : state) {
    Project fresh;
    const bool read = tree.serializer.Deserialize(fresh, tree.text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_GroupJson_DeserializeProject);

// The peers, one for each direction: RapidJSON writing the parsed text back out, and RapidJSON
// parsing the text into a document.
void BM_GroupJson_PeerRapidJsonWrite(benchmark::State& state) {
  ProjectTree tree;
  rapidjson::Document document;
  document.Parse(tree.text.data(), tree.text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_GroupJson_PeerRapidJsonWrite);

void BM_GroupJson_PeerRapidJsonParse(benchmark::State& state) {
  ProjectTree tree;
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(tree.text.data(), tree.text.size());
    benchmark::DoNotOptimize(document.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_GroupJson_PeerRapidJsonParse);

}  // namespace group_json_bench
