/*
 * Builds the commands that DataValue::Set records as undo and redo, and holds the parts of the
 * value base class that do not depend on the type.
 */
#include "corvane/data/data_value.h"

namespace corvane::data {

std::unique_ptr<DataCommand> MakeSetDataCommand(std::int32_t id, const std::string& name) {
  return std::make_unique<DataCommand>("SetData", id, name);
}

DataValueBase::DataValueBase(std::string name, const char* description, bool transient,
                             bool skip_undo)
    : Data(std::move(name)),
      description_(description),
      transient_(transient ? 1 : 0),
      skipUndo_(skip_undo ? 1 : 0) {}

DataValueBase::~DataValueBase() = default;

}  // namespace corvane::data
