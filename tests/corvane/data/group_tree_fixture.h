#pragma once
// A small model for the tests of groups, serialisation, copies and client messages: "core" (id 0)
// holding "application", which accepts one "palette" of many "pad"s, each with one "slice", and
// one "settings" group that accepts any children. The tree has undo, a factory that knows every
// class and the serialiser with ids and transient values.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/data/action_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/serialization/data_group_serialization_json.h"
#include "data_tree_fixture.h"

namespace corvane::data::test {

class Slice : public DataGroup {
 public:
  Slice() : DataGroup("slice", "a slice", ALLOW_NO_CHILDREN) {
    start = CreateDataValue<double>("Start", 0.0, "start in seconds");
  }
  DataValue<double>* start;
};

class Pad : public DataGroup {
 public:
  Pad() : DataGroup("pad", "a pad", {{"slice", ONE_TO_ONE}}) {
    favourite = CreateDataValue<bool>("Favourite", false, "marked by the user");
    playing = CreateDataValue<bool>("Playing", false, "sounding now", true, true);
  }
  DataValue<bool>* favourite;
  DataValue<bool>* playing;
};

class Palette : public DataGroup {
 public:
  Palette() : DataGroup("palette", "the pads", {{"pad", ONE_TO_MANY}}) {}
};

class Settings : public DataGroup {
 public:
  Settings() : DataGroup("settings", "anything goes") {}
};

class TestApplication : public DataGroup {
 public:
  TestApplication()
      : DataGroup("application", "the application",
                  {{"palette", ONE_TO_ONE}, {"settings", ONE_TO_ONE}}) {}
};

// A pad with a slice, as the model builds one.
inline std::unique_ptr<Pad> MakePad(bool favourite = false, double start = 0.0) {
  auto pad = std::make_unique<Pad>();
  pad->favourite->Set(favourite);
  pad->AddChildGroup(std::make_unique<Slice>())->start->Set(start);
  return pad;
}

inline void RegisterTestClasses(DataGroupFactory& factory) {
  factory.RegisterCreator<CoreDataGroup>();
  factory.RegisterCreator<TestApplication>();
  factory.RegisterCreator<Palette>();
  factory.RegisterCreator<Pad>();
  factory.RegisterCreator<Slice>();
  factory.RegisterCreator<Settings>();
}

class GroupTree : public RegistryFixture {
 protected:
  GroupTree() {
    RegisterTestClasses(factory);
    core = std::make_unique<CoreDataGroup>();
    core->SetSerialization(&serializer);
    core->SetFactory(&factory);
    core->SetRegistry(&registry);
    // The starting tree is no user action.
    ScopedRecordingPause pause(&actions());
    application = core->AddChildGroup(std::make_unique<TestApplication>());
    palette = application->AddChildGroup(std::make_unique<Palette>());
    settings = application->AddChildGroup(std::make_unique<Settings>());
  }
  ~GroupTree() override { core.reset(); }

  // A command addressed to a group by id, with the given parameters as JSON text.
  bool RunOn(const DataGroup& group, const std::string& name, const std::string& parameters) {
    return Run(R"({"name":")" + name + R"(","id":)" + std::to_string(group.GetId()) +
               R"(,"parameters":)" + parameters + "}");
  }

  DataGroupFactory factory;
  DataGroupSerializationJSON serializer{&factory, true, true};
  std::unique_ptr<CoreDataGroup> core;
  TestApplication* application = nullptr;
  Palette* palette = nullptr;
  Settings* settings = nullptr;
};

}  // namespace corvane::data::test
