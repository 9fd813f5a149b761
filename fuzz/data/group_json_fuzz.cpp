// Reads any bytes as the stored JSON of a group tree into a small model (a group of one kind of
// child, a group that takes any child, typed values), writes it back and reads that again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/serialization/data_group_serialization_json.h"
#include "corvane/log/log.h"

namespace {

using corvane::data::DataGroup;

struct Slice : DataGroup {
  Slice() : DataGroup("slice", "a slice", ALLOW_NO_CHILDREN) {
    CreateDataValue<double>("Start", 0.0, "start");
    CreateDataValue<std::string>("Name", "", "name");
  }
};
struct Pad : DataGroup {
  Pad() : DataGroup("pad", "a pad", {{"slice", ONE_TO_MANY}, {"extra", ONE_TO_ONE}}) {
    CreateDataValue<bool>("Favourite", false, "favourite");
    CreateDataValue<int>("Note", 36, "note");
    CreateDataValue<unsigned>("Count", 0u, "count", false, true);
  }
};
struct Project : DataGroup {
  Project() : DataGroup("project", "the project") {
    CreateDataValue<std::vector<int>>("List", {}, "list");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)quiet;
  static corvane::data::DataGroupFactory* factory = [] {
    auto* made = new corvane::data::DataGroupFactory();
    made->RegisterCreator<Project>();
    made->RegisterCreator<Pad>();
    made->RegisterCreator<Slice>();
    return made;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool ids : {false, true}) {
    corvane::data::DataGroupSerializationJSON json(factory, ids, ids);
    Project project;
    project.SetSerialization(&json);
    project.SetFactory(factory);
    if (!json.Deserialize(project, text)) continue;
    const std::string written = json.Serialize(project);
    Project again;
    json.Deserialize(again, written);
    project.RemoveAllChildGroups();
  }
  return 0;
}
