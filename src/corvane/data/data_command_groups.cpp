// The parameters of a command that carry numbers of either kind and whole serialised groups.

#include "corvane/data/data_command.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/json_parsing.h"
#include "corvane/data/serialization/data_group_serialization.h"
#include "corvane/log/log.h"

namespace corvane::data {

// Integers are converted, so 7 gives 7.0, where GetIntParameter would refuse 7.5. Integers beyond
// 2^53 may be rounded.
bool DataCommand::GetDoubleParameter(std::string_view name, double& out) const {
  const rapidjson::Value* value = FindParameter(name);
  if (value == nullptr || !value->IsNumber()) return false;
  out = value->GetDouble();
  return true;
}

void DataCommand::SetGroupParameter(std::string_view name, const DataGroup& group,
                                    const DataGroupSerialization& serialization) {
  // The group goes in as one JSON string holding JSON text, not as a nested object, which is why
  // CreateChildGroup has to parse it again.
  SetParameter(name, Variant(serialization.Serialize(group)));
}

std::unique_ptr<DataGroup> DataCommand::CreateChildGroup(
    std::string_view name, const DataGroupSerialization& serialization,
    const DataGroupFactory& factory) const {
  std::string text;
  if (!GetStringParameter(name, text)) {
    CORVANE_LOG(ERROR, log::Data) << "No data group with that parameter name!";
    return nullptr;
  }
  // This parse serves only to check the text and find the type name; the serialiser is handed the
  // text itself, not this document.
  SmallJsonDocument document;
  JsonParseFailure failure;
  if (!ParseJson(text, document, failure)) {
    LogJsonParseError(text, failure);
    return nullptr;
  }
  if (!document.IsObject()) {
    LogJsonParseError(text, JsonParseFailure{0, "No error.", 0});
    return nullptr;
  }
  // An empty object has no first member, so MemberBegin() must not be dereferenced below. The text
  // {} ends here.
  if (document.MemberCount() == 0) {
    CORVANE_LOG(ERROR, log::Data) << "No type field in data group properties!";
    return nullptr;
  }
  // Refers into document, which therefore has to stay alive until the name is copied for the
  // factory.
  const rapidjson::Value& type = document.MemberBegin()->name;
  std::unique_ptr<DataGroup> group =
      factory.Create(std::string(type.GetString(), type.GetStringLength()));
  serialization.Deserialize(*group, text);
  return group;
}

}  // namespace corvane::data
