#pragma once
// The steps that bring stored projects of older document versions up to the current one.

namespace corvane::quillfin::model {

class ProjectSchema;

// Enters the steps (13, 14) … (31, 32) into the schema's table.
void RegisterProjectMigrations(ProjectSchema& schema);

}  // namespace corvane::quillfin::model
