/*
 * Turns the text of a stored project into one of the current version and judges the result. The
 * constructor fills the table of steps, then builds a JSON Schema from the factory's prototypes
 * and compiles it. Both Migrate forms share MigrateInPlace, which parses, finds the version, runs
 * the steps one after another and stamps the new number; each form then validates the document.
 * The outcome lies in two places: the return value says whether there is something to load, while
 * the status and the versions describe the latest call and are overwritten by the next.
 */
#include "corvane/model/project_schema.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "corvane/data/data_value.h"
#include "corvane/data/json_parsing.h"
#include "corvane/model/project_migrations.h"

namespace corvane::quillfin::model {
namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value Text(const std::string& text, Allocator& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The pattern of a text value, by its name; none for the others.
const char* PatternOf(const std::string& name) {
  // A JSON Schema pattern may match anywhere in a text, so each of these is anchored with ^ and $.
  // For SampleRegions "0.5|1.25" passes and so does the empty text, while "0.5|1" fails because an
  // end needs its decimals.
  static const std::pair<const char*, const char*> kPatterns[] = {
      {"SampleRegions",
       "^(?:[0-9]+(?:\\.[0-9]+)?\\|[0-9]+(?:\\.[0-9]+)(?:,[0-9]+(?:\\.[0-9]+)?\\|[0-9]+(?:\\.[0-9]+"
       "))*)?$"},
      {"AutoSetModeState", "^[0-4]$"},
      {"SlicerSliceLength", "^[0-8]$"},
      {"GlideMode", "^[0-1]$"},
      {"PitchShiftingMethod", "^[02]$"},
  };
  for (const auto& [value, pattern] : kPatterns) {
    if (name == value) return pattern;
  }
  return nullptr;
}

// The schema of one value, made from the alternative its variant holds.
rapidjson::Value ValueSchema(const data::DataValueBase& value, Allocator& allocator) {
  // A held type that has no branch below leaves the schema an empty object, which accepts every
  // JSON value.
  rapidjson::Value schema(rapidjson::kObjectType);
  value.GetVariant().Visit([&](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, bool>) {
      schema.AddMember("type", "boolean", allocator);
    } else if constexpr (std::is_same_v<T, double>) {
      schema.AddMember("type", "number", allocator);
    } else if constexpr (std::is_same_v<T, int>) {
      schema.AddMember("type", "integer", allocator);
    } else if constexpr (std::is_same_v<T, unsigned>) {
      schema.AddMember("type", "integer", allocator);
      schema.AddMember("minimum", 0, allocator);
    } else if constexpr (std::is_same_v<T, std::string>) {
      schema.AddMember("type", "string", allocator);
      if (const char* pattern = PatternOf(value.GetName())) {
        // The pattern is referenced, not copied; that holds because PatternOf returns string
        // literals.
        schema.AddMember("pattern", rapidjson::StringRef(pattern), allocator);
      }
    } else if constexpr (std::is_same_v<T, Color>) {
      schema.AddMember("pattern", "^#([0-9a-f]{6}|[0-9a-f]{8})$", allocator);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
      schema.AddMember("type", "array", allocator);
      rapidjson::Value items(rapidjson::kObjectType);
      items.AddMember("type", "number", allocator);
      schema.AddMember("items", items, allocator);
    }
  });
  return schema;
}

}  // namespace

// The schema is read from the factory's prototypes, so they have to be registered before this
// object is made. The compiled schema then stays as it is; a later registration only renews the
// checksum in Validate.
ProjectSchema::ProjectSchema(const data::DataGroupFactory& factory, std::ostream& out,
                             std::ostream& err)
    : factory_(factory), out_(&out), err_(&err) {
  RegisterProjectMigrations(*this, factory_);
  const std::string schema = BuildSchema();
  schemaCrc32_ = Crc32(schema);
  schemaRegistrations_ = factory_.GetRegistrationCount();
  schemaJson_.Parse(schema.c_str());
  schema_ = std::make_unique<rapidjson::SchemaDocument>(schemaJson_);
}

ProjectSchema::~ProjectSchema() = default;

// Only the addresses are kept, so both streams must live as long as this object validates.
void ProjectSchema::SetReportStreams(std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
}

void ProjectSchema::SetStep(std::int32_t from, Step step) {
  steps_[{from, from + 1}] = std::move(step);
}

bool ProjectSchema::RunStep(std::int32_t from, rapidjson::Document& document) const {
  const auto step = steps_.find({from, from + 1});
  return step != steps_.end() && step->second(document);
}

std::uint32_t ProjectSchema::Crc32(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string ProjectSchema::BuildSchema() const {
  rapidjson::Document schema;
  auto& allocator = schema.GetAllocator();
  data::DataGroup::ChildRelationship kind = data::DataGroup::ONE_TO_ONE;
  if (const data::DataGroup* application = factory_.GetPrototype("application")) {
    for (const auto& policy : application->GetChildPolicies()) {
      if (policy.name == "project") kind = policy.relationship;
    }
  }
  rapidjson::Value properties(rapidjson::kObjectType);
  BuildGroupSchema(properties, "project", kind, allocator);
  schema.SetObject();
  schema.AddMember("type", "object", allocator);
  schema.AddMember("properties", properties, allocator);
  rapidjson::Value required(rapidjson::kArrayType);
  required.PushBack("project", allocator);
  schema.AddMember("required", required, allocator);
  return data::WriteJson(schema);
}

// Adds the schema of the named group to target, the property table of its parent, and calls itself
// for each child with this group's table as the target. The child policies of the prototypes must
// therefore not form a cycle, or the recursion would not end. A name without a prototype gives an
// object with no declared properties, or an array of such objects.
void ProjectSchema::BuildGroupSchema(rapidjson::Value& target, const std::string& name,
                                     data::DataGroup::ChildRelationship kind,
                                     Allocator& allocator) const {
  const data::DataGroup* prototype = factory_.GetPrototype(name);
  rapidjson::Value properties(rapidjson::kObjectType);
  rapidjson::Value required(rapidjson::kArrayType);
  if (prototype != nullptr) {
    for (const auto& value : prototype->GetDataValues()) {
      // Transient values are not described, so a single group that stores one fails on
      // additionalProperties.
      if (value->IsTransient()) continue;
      properties.AddMember(Text(value->GetName(), allocator), ValueSchema(*value, allocator),
                           allocator);
      required.PushBack(Text(value->GetName(), allocator), allocator);
    }
    for (const auto& policy : prototype->GetChildPolicies()) {
      // This name marks a group without children; taken as a child, it would become a required
      // member.
      if (policy.name == "ALLOW_NO_CHILDREN") continue;
      BuildGroupSchema(properties, policy.name, policy.relationship, allocator);
      // These two may be missing: a project without a song and a pad without a slice still pass.
      if (policy.name != "sourceSong" && policy.name != "slice") {
        required.PushBack(Text(policy.name, allocator), allocator);
      }
    }
  }
  rapidjson::Value schema(rapidjson::kObjectType);
  if (kind == data::DataGroup::ONE_TO_ONE) {
    schema.AddMember("type", "object", allocator);
    schema.AddMember("properties", properties, allocator);
    schema.AddMember("additionalProperties", false, allocator);
    if (!required.Empty()) schema.AddMember("required", required, allocator);
  } else {
    rapidjson::Value items(rapidjson::kObjectType);
    items.AddMember("type", "object", allocator);
    items.AddMember("properties", properties, allocator);
    if (!required.Empty()) items.AddMember("required", required, allocator);
    schema.AddMember("type", "array", allocator);
    schema.AddMember("items", items, allocator);
    schema.AddMember("additionalItems", false, allocator);
  }
  if (name == "slicePad") {
    schema.AddMember("minItems", kPadCount, allocator);
    schema.AddMember("maxItems", kPadCount, allocator);
  }
  target.AddMember(Text(name, allocator), schema, allocator);
}

namespace {

// The pointer as a URI fragment ("#/a/b"), each byte outside the unreserved set percent-encoded.
// RapidJSON's own StringifyUriFragment reads past a member name that ends inside a multi-byte
// UTF-8 sequence, and a stored project's names are outside input.
std::string UriFragment(const rapidjson::Pointer& pointer) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string fragment = "#";
  for (rapidjson::SizeType i = 0; i < pointer.GetTokenCount(); ++i) {
    const rapidjson::Pointer::Token& token = pointer.GetTokens()[i];
    fragment += '/';
    for (rapidjson::SizeType k = 0; k < token.length; ++k) {
      // Unsigned, because a byte such as 0xC3 would be negative where char is signed, and kHex[c
      // >> 4] would read before the table. As written it gives "%C3".
      const auto c = static_cast<unsigned char>(token.name[k]);
      // The two JSON Pointer escapes come first: a member named "a/b" becomes "a~1b" and stays
      // apart from a member b inside a.
      if (c == '~') {
        fragment += "~0";
      } else if (c == '/') {
        fragment += "~1";
      } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 c == '-' || c == '.' || c == '_') {
        fragment += static_cast<char>(c);
      } else {
        fragment += '%';
        fragment += kHex[c >> 4];
        fragment += kHex[c & 15];
      }
    }
  }
  return fragment;
}

}  // namespace

bool ProjectSchema::Validate(const rapidjson::Document& document) const {
  // The checksum of the schema text, which changes only when the factory learns more classes.
  if (factory_.GetRegistrationCount() != schemaRegistrations_) {
    schemaCrc32_ = Crc32(BuildSchema());
    schemaRegistrations_ = factory_.GetRegistrationCount();
  }
  if (schemaCrc32_ != kSchemaCrc32) {
    *out_ << "Warning: Schema checksum has changed from " << kSchemaCrc32 << " to " << schemaCrc32_
          << std::endl;
  }
  rapidjson::SchemaValidator validator(*schema_);
  // The validator takes the document as a stream of events and stops it at the first one that
  // breaks the schema, so one failure is reported per run.
  if (document.Accept(validator)) return true;
  invalidDocumentPath_ = UriFragment(validator.GetInvalidDocumentPointer());
  *err_ << "ERROR: Invalid schema: " << UriFragment(validator.GetInvalidSchemaPointer()) << "\n"
        << "ERROR: Invalid keyword: " << validator.GetInvalidSchemaKeyword() << "\n"
        << "ERROR: Invalid document: " << invalidDocumentPath_ << "\n"
        << std::flush;
  return false;
}

// True means that the text parsed to an object of a known version, not that the chain was
// completed; callers compare reachedVersion_ for that.
bool ProjectSchema::MigrateInPlace(const std::string& text, rapidjson::Document& document) {
  status_ = VALID;
  readVersion_ = reachedVersion_ = 0;
  invalidDocumentPath_.clear();
  data::JsonParseFailure failure;
  if (!data::ParseJson(text, document, failure) || !document.IsObject()) {
    status_ = INVALID;
    return false;
  }
  std::int32_t version = -1;
  const auto project = document.FindMember("project");
  const bool has_project = project != document.MemberEnd();
  if (has_project && project->value.IsObject()) {
    // Walks the members instead of looking one up, so of several integer "Version" entries the
    // last one counts; one that is not an integer is passed over.
    for (const auto& member : project->value.GetObject()) {
      if (member.name == "Version" && member.value.IsInt()) version = member.value.GetInt();
    }
  }
  if (version == -1) version = kVersionWithoutNumber;
  readVersion_ = version;
  // As unsigned, a negative number is larger than any real version: -5 becomes 4294967291, which
  // exceeds 32 and is refused as NEWER.
  if (static_cast<std::uint32_t>(version) > static_cast<std::uint32_t>(kCurrentVersion)) {
    status_ = NEWER;
    return false;
  }
  std::int32_t reached = version;
  // From version 30 this runs (30, 31) and (31, 32). If the second is missing or fails, reached
  // stays 31 and the document keeps whatever the steps have done to it.
  while (reached < kCurrentVersion) {
    const auto step = steps_.find({reached, reached + 1});
    if (step == steps_.end() || !step->second(document)) break;
    ++reached;
  }
  reachedVersion_ = reached;
  // The steps may have replaced the member; look it up again.
  const auto migrated = document.FindMember("project");
  if (migrated != document.MemberEnd() && migrated->value.IsObject()) {
    // Every "Version" goes, duplicates included, and the current one comes last.
    while (migrated->value.RemoveMember("Version")) {
    }
    // The number is stamped even when the chain stopped early, so the document's own "Version"
    // does not tell how far it came.
    migrated->value.AddMember("Version", static_cast<unsigned>(kCurrentVersion),
                              document.GetAllocator());
  }
  return true;
}

std::string ProjectSchema::Migrate(const std::string& text) {
  rapidjson::Document document;
  if (!MigrateInPlace(text, document)) return std::string();
  std::string result = data::WriteJson(document);
  if (result.empty()) {
    status_ = INVALID;
    return result;
  }
  // A broken chain is INVALID without validation and its error lines. The text is returned all the
  // same, so a caller has to look at the status as well.
  if (reachedVersion_ != kCurrentVersion || !Validate(document)) status_ = INVALID;
  return result;
}

namespace {

// Counts what a writer puts out: the length of a text without the text.
struct CountingStream {
  using Ch = char;
  void Put(Ch /*c*/) { ++count; }
  void Flush() {}
  std::size_t count = 0;
};

// What writing a document would come to, found without writing it: whether the writer takes it
// (it refuses a number that is not finite, and nothing else) and a bound on the text's length,
// each item at its longest with one separator after it.
class WrittenTextBound {
 public:
  bool Null() { return Add(4); }
  bool Bool(bool /*b*/) { return Add(5); }
  bool Int(int /*i*/) { return Add(11); }
  bool Uint(unsigned /*u*/) { return Add(10); }
  bool Int64(std::int64_t /*i*/) { return Add(20); }
  bool Uint64(std::uint64_t /*u*/) { return Add(20); }
  bool Double(double d) { return std::isfinite(d) && Add(32); }
  bool RawNumber(const char* /*s*/, rapidjson::SizeType length, bool /*copy*/) {
    return Add(length);
  }
  // Every byte at its longest escape, "\u00XX", between the quotes.
  bool String(const char* /*s*/, rapidjson::SizeType length, bool /*copy*/) {
    return Add(6 * static_cast<std::size_t>(length) + 2);
  }
  bool Key(const char* s, rapidjson::SizeType length, bool copy) { return String(s, length, copy); }
  bool StartObject() { return Add(1); }
  bool EndObject(rapidjson::SizeType /*members*/) { return Add(1); }
  bool StartArray() { return Add(1); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return Add(1); }

  std::size_t Bytes() const { return bytes_; }

 private:
  // The extra byte pays for a comma or colon. {"a":1} comes to 2 + 9 + 12 + 2 = 25, against 7
  // bytes written.
  bool Add(std::size_t bytes) {
    bytes_ += bytes + 1;
    return true;
  }
  std::size_t bytes_ = 0;
};

std::size_t WrittenLength(const rapidjson::Value& value) {
  CountingStream written;
  rapidjson::Writer<CountingStream> writer(written);
  value.Accept(writer);
  return written.count;
}

}  // namespace

bool ProjectSchema::Migrate(const std::string& text, rapidjson::Document& document) {
  if (!MigrateInPlace(text, document)) return false;
  // The document stands for the migrated text only where that text could be written and read
  // back: a number that JSON cannot hold refuses it, and so does a text past the parser's limit.
  WrittenTextBound bound;
  if (!document.Accept(bound)) {
    data::WriteJson(document);  // which reports the failure
    status_ = INVALID;
    return false;
  }
  // As in the other form, a failed check sets INVALID but the document still counts as loadable if
  // its text would fit.
  if (reachedVersion_ != kCurrentVersion || !Validate(document)) status_ = INVALID;
  const std::size_t limit = data::JsonParseLimits().maxBytes;
  // The bound is not below the true length, so a bound within the limit settles the matter; only
  // above it is the exact length counted, at the cost of formatting the whole document.
  if (bound.Bytes() > limit && WrittenLength(document) > limit) {
    status_ = INVALID;
    return false;
  }
  return true;
}

}  // namespace corvane::quillfin::model
