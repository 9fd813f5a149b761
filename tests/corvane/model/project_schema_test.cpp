/*
 * Registers the model classes with a factory, builds the project schema text from it and pins that
 * text by its byte count and CRC-32, so any drift in the generated schema fails here.
 */
#include "corvane/model/project_schema.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corvane/model/model_classes.h"
#include "model_fixture.h"

namespace corvane::quillfin::model {
namespace {

TEST(ProjectSchemaText, GeneratedFromThePrototypes) {
  data::DataGroupFactory factory;
  RegisterModelClasses(factory);
  std::ostringstream out, err;
  const ProjectSchema schema(factory, out, err);
  const std::string text = schema.BuildSchema();
  EXPECT_EQ(text.size(), ProjectSchema::kSchemaBytes) << text;
  EXPECT_EQ(ProjectSchema::Crc32(text), ProjectSchema::kSchemaCrc32);
}

}  // namespace
}  // namespace corvane::quillfin::model
