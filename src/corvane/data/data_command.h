#pragma once
// A named operation on one data object, addressed by id or by dotted endpoint path, with its
// arguments as a JSON object of named parameters. It travels as JSON text: read from what the
// interface and clients send, written for change messages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/data/data_variant.h"
#include "corvane/data/small_json_document.h"

namespace corvane::data {

class DataGroup;
class DataGroupFactory;
class DataGroupSerialization;

class DataCommand {
 public:
  enum AddressType : std::int32_t { NONE = -1, ID = 0, ENDPOINT = 1 };

  // Built by the program: valid, addressed by id, no endpoint, empty parameters.
  DataCommand(std::string name, std::int32_t id, std::string object_type);
  // Parsed from the read form; on any failure it stays invalid with every field at its initial
  // value, and the first rule that failed is logged.
  explicit DataCommand(std::string_view json_text);
  // A deep copy; the copy always logs its parameters.
  DataCommand(const DataCommand& other);
  DataCommand& operator=(const DataCommand&) = delete;
  virtual ~DataCommand() = default;

  const std::string& GetName() const { return name_; }
  const std::string& GetObjectType() const { return objectType_; }
  AddressType GetAddressType() const { return addressType_; }
  bool IsValid() const { return valid_; }
  bool GetLogParameters() const { return logParameters_; }
  void SetLogParameters(bool log_parameters) { logParameters_ = log_parameters; }

  // The id; logs an ERROR first when the command is not addressed by id.
  std::int32_t GetId() const;
  // The endpoint; logs an ERROR first when the command is not addressed by endpoint.
  const std::string& GetEndpoint() const;

  const SmallJsonDocument& GetParameters() const { return parameters_; }
  // Whether the parameters hold a member of that name, whatever its type.
  bool HasParameter(std::string_view name) const { return FindParameter(name) != nullptr; }
  // The parameter as a variant; undefined when there is none of that name.
  Variant GetParameter(std::string_view name) const;
  // True with out set when the parameter is a JSON string; out unchanged otherwise.
  bool GetStringParameter(std::string_view name, std::string& out) const;
  // True with out set when the parameter is a JSON integer in the signed 32-bit range.
  bool GetIntParameter(std::string_view name, std::int32_t& out) const;
  // True with out set when the parameter is a JSON number, an integer included.
  bool GetDoubleParameter(std::string_view name, double& out) const;
  // Stores the group's serialised text as a string parameter.
  void SetGroupParameter(std::string_view name, const DataGroup& group,
                         const DataGroupSerialization& serialization);
  // Rebuilds a group from a string parameter written by SetGroupParameter: made through the
  // factory by the name of the text's first member, then filled by the serialiser. None when
  // the parameter is missing or is not such a text.
  std::unique_ptr<DataGroup> CreateChildGroup(std::string_view name,
                                              const DataGroupSerialization& serialization,
                                              const DataGroupFactory& factory) const;
  // Replaces the value of an existing parameter in place, or appends a new one.
  void SetParameter(std::string_view name, const Variant& value);

  // Compact JSON: "id" or "endpoint", "object_type", "name", "parameters", in that order.
  std::string ToJson() const;

  // Bytes of memory the command holds, its parameters' pool included.
  std::size_t GetMemorySize() const;

 private:
  const rapidjson::Value* FindParameter(std::string_view name) const;

  std::string name_ = "INVALID";
  std::int32_t id_ = -1;
  std::string endpoint_ = "INVALID";
  AddressType addressType_ = NONE;
  std::string objectType_ = "INVALID";
  SmallJsonDocument parameters_;
  bool valid_ = false;
  bool logParameters_ = true;
};

}  // namespace corvane::data
