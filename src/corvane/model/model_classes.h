#pragma once
// Registers every model class with a group factory under its group name, so stored documents
// and "InsertChildGroup" make groups of the right class.

#include "corvane/data/data_group_factory.h"

namespace corvane::quillfin::model {

void RegisterModelClasses(data::DataGroupFactory& factory);

}  // namespace corvane::quillfin::model
