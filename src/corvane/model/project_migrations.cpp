#include "corvane/model/project_migrations.h"

#include "corvane/model/project_schema.h"

namespace corvane::quillfin::model {

void RegisterProjectMigrations(ProjectSchema& /*schema*/) {}

}  // namespace corvane::quillfin::model
