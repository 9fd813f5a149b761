#pragma once
// RapidJSON on a stored project's text, the peers of saving and restoring it: its writer over the
// parsed document, and its parser plus a validator of the project schema compiled once.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "corvane/model/model_classes.h"
#include "corvane/model/project_schema.h"

namespace corvane::quillfin::model::bench {

inline void RapidJsonWriterPeer(benchmark::State& state, const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

inline void RapidJsonParseAndValidatePeer(benchmark::State& state, const std::string& text) {
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  const ProjectSchema builder(factory);
  rapidjson::Document schema_json;
  schema_json.Parse(builder.BuildSchema().c_str());
  const rapidjson::SchemaDocument schema(schema_json);
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    rapidjson::SchemaValidator validator(schema);
    benchmark::DoNotOptimize(document.Accept(validator));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace corvane::quillfin::model::bench
