/*
 * Turns JSON text into a command and a command back into JSON text, with typed reads and writes of
 * its parameters in between. Parsing works on a scratch document: the whole shape is checked
 * first, the fields are filled only once the checks have passed, and the parameters are then
 * deep-copied into parameters_, whose allocator holds them from then on. The typed getters look
 * members up through FindParameter, and SetParameter allocates from that same allocator. Reading
 * takes object_type from inside the parameters, while ToJson writes it beside them.
 */
#include "corvane/data/data_command.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "corvane/data/json_copy.h"
#include "corvane/data/json_parsing.h"
#include "corvane/data/json_variant.h"
#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// The key borrows the caller's characters together with their length, so nothing is copied and the
// view needs no terminating zero. FindMember works on objects only, so a caller must have
// established that first.
rapidjson::Value::ConstMemberIterator Find(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
  return object.FindMember(key);
}

}  // namespace

DataCommand::DataCommand(std::string name, std::int32_t id, std::string object_type)
    : name_(std::move(name)),
      id_(id),
      endpoint_(),
      addressType_(ID),
      objectType_(std::move(object_type)),
      valid_(true) {}

DataCommand::DataCommand(std::string_view json_text) {
  SmallJsonDocument scratch;
  JsonParseFailure failure;
  if (!ParseJson(json_text, scratch, failure)) {
    LogJsonParseError(json_text, failure);
    return;
  }
  if (!scratch.IsObject()) {
    // The text did parse, so the parser has no failure to report. One is filled in by hand so that
    // valid JSON of another kind, such as [1,2], is logged by the same route.
    failure = JsonParseFailure{0, "No error.", 0};
    LogJsonParseError(json_text, failure);
    return;
  }
  const auto end = scratch.MemberEnd();
  const auto name = Find(scratch, "name");
  const auto id = Find(scratch, "id");
  const auto endpoint = Find(scratch, "endpoint");
  const auto parameters = Find(scratch, "parameters");
  const bool has_id = id != end;
  const bool has_endpoint = endpoint != end;

  const char* refusal = nullptr;
  // has_id == has_endpoint holds when both are there and when neither is, so exactly one address
  // is accepted. This test must come first: the later branches dereference name and parameters,
  // which is valid only once both were found.
  if (name == end || parameters == end || has_id == has_endpoint) {
    refusal = "Invalid command data";
  } else if (!parameters->value.IsObject()) {
    refusal = "Could not find a parameters object in the serialized data!";
  } else if (!name->value.IsString()) {
    refusal = "Could not find a command name in the serialized data!";
  } else if (has_id && !id->value.IsInt()) {
    // IsInt takes integers of the signed 32-bit range only: 7 passes, 7.5 and 3000000000 are
    // refused.
    refusal = "Could not find an ID in the serialized data!";
  } else if (has_endpoint && !endpoint->value.IsString()) {
    refusal = "Could not find an endpoint in the serialized data!";
  }
  if (refusal != nullptr) {
    CORVANE_LOG(ERROR, log::Data) << refusal;
    return;
  }

  name_.assign(name->value.GetString(), name->value.GetStringLength());
  if (has_endpoint) {
    endpoint_.assign(endpoint->value.GetString(), endpoint->value.GetStringLength());
    addressType_ = ENDPOINT;
  } else {
    id_ = id->value.GetInt();
    addressType_ = ID;
  }
  auto& allocator = parameters_.GetAllocator();
  // The cast selects the assignment of Value, which replaces the root and leaves the document's
  // allocator in place. A deep copy is needed because scratch and its memory end with this
  // constructor.
  static_cast<rapidjson::Value&>(parameters_) = CopyJson(parameters->value, allocator);
  const auto object_type = Find(parameters_, "object_type");
  // Optional: without a string here objectType_ keeps its initial value and the command is still
  // valid.
  if (object_type != parameters_.MemberEnd() && object_type->value.IsString()) {
    objectType_.assign(object_type->value.GetString(), object_type->value.GetStringLength());
  }
  valid_ = true;
}

DataCommand::DataCommand(const DataCommand& other)
    : name_(other.name_),
      id_(other.id_),
      endpoint_(other.endpoint_),
      addressType_(other.addressType_),
      objectType_(other.objectType_),
      valid_(other.valid_),
      logParameters_(true) {
  // The copy is made in this command's own allocator, so neither command depends on the lifetime
  // of the other.
  auto& allocator = parameters_.GetAllocator();
  static_cast<rapidjson::Value&>(parameters_) = CopyJson(other.parameters_, allocator);
}

std::int32_t DataCommand::GetId() const {
  // A mismatch is logged but not refused: a command parsed with an endpoint still returns its
  // initial -1.
  if (addressType_ != ID) CORVANE_LOG(ERROR, log::Data) << "The address type is not an ID!";
  return id_;
}

const std::string& DataCommand::GetEndpoint() const {
  if (addressType_ != ENDPOINT) {
    CORVANE_LOG(ERROR, log::Data) << "The address type is not an endpoint!";
  }
  return endpoint_;
}

// The pointer leads into parameters_ and holds only until the next change there, since appending a
// member can move the member array.
const rapidjson::Value* DataCommand::FindParameter(std::string_view name) const {
  const auto it = Find(parameters_, name);
  return it == parameters_.MemberEnd() ? nullptr : &it->value;
}

Variant DataCommand::GetParameter(std::string_view name) const {
  const rapidjson::Value* value = FindParameter(name);
  return value == nullptr ? Variant() : JsonToVariant(*value);
}

bool DataCommand::GetStringParameter(std::string_view name, std::string& out) const {
  const rapidjson::Value* value = FindParameter(name);
  if (value == nullptr || !value->IsString()) return false;
  out.assign(value->GetString(), value->GetStringLength());
  return true;
}

bool DataCommand::GetIntParameter(std::string_view name, std::int32_t& out) const {
  const rapidjson::Value* value = FindParameter(name);
  if (value == nullptr || !value->IsInt()) return false;
  out = value->GetInt();
  return true;
}

void DataCommand::SetParameter(std::string_view name, const Variant& value) {
  auto& allocator = parameters_.GetAllocator();
  rapidjson::Value json = VariantToJson(value, allocator);
  const rapidjson::Value key(rapidjson::StringRef(name.data(), name.size()));
  const auto it = parameters_.FindMember(key);
  if (it != parameters_.MemberEnd()) {
    it->value = std::move(json);
    return;
  }
  // The new member gets its own copy of the name, as the caller's characters may not outlive this
  // call; the borrowed key above serves the lookup alone.
  parameters_.AddMember(
      rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator), json,
      allocator);
}

std::string DataCommand::ToJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  if (addressType_ == ID) {
    writer.Key("id");
    writer.Int(id_);
  } else if (addressType_ == ENDPOINT) {
    writer.Key("endpoint");
    writer.String(endpoint_.data(), static_cast<rapidjson::SizeType>(endpoint_.size()));
  } else {
    // Only the address key is left out in this case; the rest of the text is still written.
    CORVANE_LOG(ERROR, log::Data) << "Unknown address type";
  }
  writer.Key("object_type");
  writer.String(objectType_.data(), static_cast<rapidjson::SizeType>(objectType_.size()));
  writer.Key("name");
  writer.String(name_.data(), static_cast<rapidjson::SizeType>(name_.size()));
  writer.Key("parameters");
  // The writer refuses numbers that JSON cannot express, such as NaN or infinity. The half-written
  // text is then dropped and the caller gets an empty string.
  if (!parameters_.Accept(writer)) {
    CORVANE_LOG(ERROR, log::Data) << "Could not write the parameters of command " << name_;
    return std::string();
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::size_t DataCommand::GetMemorySize() const {
  // An empty string's capacity is what fits inside the string object, which sizeof already counts.
  // With an inline capacity of 15, a capacity of 15 adds 0 and one of 31 adds 32, the terminator
  // included.
  const auto heap = [](const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
  };
  // The inline part of the pool lies inside the object.
  const std::size_t inline_bytes = internal::InlineJsonPool::kInlineBytes;
  const std::size_t pool = parameters_.PoolCapacity();
  // The comparison keeps the unsigned subtraction from wrapping when the pool is no larger than
  // its inline part.
  const std::size_t pool_heap = pool > inline_bytes ? pool - inline_bytes : 0;
  return sizeof(DataCommand) + heap(name_) + heap(endpoint_) + heap(objectType_) + pool_heap;
}

}  // namespace corvane::data
