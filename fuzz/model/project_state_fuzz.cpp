// Stored project blocks from outside: the migration and the restore never crash, and every
// outcome is one of the failure table's: nothing loaded (status 1 or 2), or a project loaded with
// "Version" 32 and the layout the engine expects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "corvane/model/instance_model.h"
#include "corvane/model/project.h"
#include "corvane/model/project_schema.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::quillfin::model;
  const std::string block(reinterpret_cast<const char*>(data), size);
  static InstanceModel model;
  static std::ostringstream quiet;
  quiet.str("");
  model.SetReportStreams(quiet, quiet);

  ProjectSchema schema(model.GetFactory(), quiet, quiet);
  const std::string migrated = schema.Migrate(block);
  const std::int32_t status = schema.GetStatus();
  Check(status >= 0 && status <= 2);
  if (migrated.empty()) Check(status != 0);
  if (status == 2) Check(migrated.empty());
  if (status == 0) Check(schema.GetReachedVersion() == ProjectSchema::kCurrentVersion);

  const InstanceModel::RestoreResult result = model.RestoreState(block);
  Check(result.status == status || block.empty() || result.status == ProjectSchema::INVALID);
  const std::string saved = model.SaveState();
  if (result.replaced) {
    Check(model.GetProject().version.Get() == 32u);
    Check(saved.rfind("{\"project\":{\"Version\":32,", 0) == 0);
    if (const SourceSong* song = model.GetProject().GetChildGroup<SourceSong>()) {
      Check(song->GetMetronome() != nullptr);
      Check(song->GetSlicePalette() != nullptr);
      Check(song->GetSlicePalette()->GetSlicePads().size() == SlicePalette::kPadCount);
    }
  } else if (!block.empty()) {
    Check(saved == block);  // the refused block goes back to the host unchanged
  }
  return 0;
}
