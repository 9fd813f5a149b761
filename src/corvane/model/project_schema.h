#pragma once
// Brings a stored project text up to the current document version and checks the result against
// a JSON Schema generated from the model's own prototypes, so the schema always describes exactly
// what the model stores. The schema is compiled once per object; each Migrate starts afresh, so
// one object serves any number of restores.

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "corvane/core/noncopyable.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"

namespace corvane::quillfin::model {

class ProjectSchema : private corvane::noncopyable {
 public:
  static constexpr std::int32_t kCurrentVersion = 32;
  static constexpr std::int32_t kVersionWithoutNumber = 12;
  static constexpr std::uint32_t kSchemaCrc32 = 4007300607u;
  static constexpr std::size_t kSchemaBytes = 3122;
  static constexpr int kPadCount = 32;

  enum Status : std::int32_t { VALID = 0, INVALID = 1, NEWER = 2 };

  // A step from one version to the next, in place; false when it cannot be made.
  using Step = std::function<bool(rapidjson::Document& document)>;

  // The messages of validation go to out (the checksum warning) and err (the failure lines).
  explicit ProjectSchema(const data::DataGroupFactory& factory, std::ostream& out = std::cout,
                         std::ostream& err = std::cerr);
  ~ProjectSchema();
  void SetReportStreams(std::ostream& out, std::ostream& err);

  // The text to load, empty when nothing can be loaded; the status tells why.
  std::string Migrate(const std::string& text);
  // The same migration and check, leaving the document that the text to load would parse to,
  // without writing and parsing that text; false when nothing can be loaded.
  bool Migrate(const std::string& text, rapidjson::Document& document);
  std::int32_t GetStatus() const { return status_; }
  // The version the last Migrate read and the one its chain reached.
  std::int32_t GetReadVersion() const { return readVersion_; }
  std::int32_t GetReachedVersion() const { return reachedVersion_; }

  bool Validate(const rapidjson::Document& document) const;
  // The document path (a URI fragment such as "#/project/Version") where the last failed
  // validation first went wrong; empty after one that passed.
  const std::string& GetInvalidDocumentPath() const { return invalidDocumentPath_; }
  std::string BuildSchema() const;
  void BuildGroupSchema(rapidjson::Value& target, const std::string& name,
                        data::DataGroup::ChildRelationship kind,
                        rapidjson::Document::AllocatorType& allocator) const;

  // The table of steps, by (from, to).
  void SetStep(std::int32_t from, Step step);
  // Runs the one step from the version to the next; false when there is none or it fails.
  bool RunStep(std::int32_t from, rapidjson::Document& document) const;
  static std::uint32_t Crc32(const std::string& text);

 private:
  // Brings the parsed text to the current version, "Version" last; false when nothing can be
  // loaded.
  bool MigrateInPlace(const std::string& text, rapidjson::Document& document);

  const data::DataGroupFactory& factory_;
  std::ostream* out_;
  std::ostream* err_;
  rapidjson::Document schemaJson_;
  std::unique_ptr<rapidjson::SchemaDocument> schema_;
  // The checksum of the schema text and the factory's registrations it was made from.
  mutable std::uint32_t schemaCrc32_ = 0;
  mutable std::size_t schemaRegistrations_ = 0;
  std::int32_t status_ = VALID;
  std::map<std::pair<std::int32_t, std::int32_t>, Step> steps_;
  std::int32_t readVersion_ = 0;
  std::int32_t reachedVersion_ = 0;
  mutable std::string invalidDocumentPath_;
};

}  // namespace corvane::quillfin::model
