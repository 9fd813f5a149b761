#pragma once
// The steps that bring stored projects of older document versions up to the current one, each
// rewriting a parsed document of one version into the next. Members of the wrong kind count as
// missing; no step ends the process, whatever the text holds.

#include "corvane/data/data_group_factory.h"

namespace corvane::quillfin::model {

class ProjectSchema;

// Enters the steps (13, 14) … (31, 32) into the schema's table; two of them read the defaults of
// the factory's "sourceSong" prototype.
void RegisterProjectMigrations(ProjectSchema& schema, const data::DataGroupFactory& factory);

}  // namespace corvane::quillfin::model
