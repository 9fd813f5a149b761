#pragma once
// The plug-in's 242 host-automatable parameters in the host's order (stored automation refers to
// it): the 13 source-song and palette parameters, three for every pad (key shift, stretch,
// filter), four more for every pad (level, attack, release, reverse), then the five voice and
// glide parameters. Ranges and defaults come from the model's own values, read on the group
// factory's prototypes, so a host parameter and the value it mirrors always agree.

#include <memory>
#include <string>

#include "corvane/core/noncopyable.h"
#include "corvane/data/data_connection.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/engine/plugin_parameter_definition.h"
#include "corvane/quillfin/parameter_texts.h"

namespace corvane::quillfin::model {
class Application;
}

namespace corvane::quillfin {

inline constexpr int kPluginParameterCount = 242;

// The definitions from the prototypes of "project", "sourceSong", "slicePalette" and "slice"; a
// missing prototype leaves its values' ranges at the table's plain ones. The BPM texts read the
// song's live bounds.
PluginParameterDefinitions BuildPluginParameters(
    const data::DataGroupFactory& factory, std::shared_ptr<const SourceSongBpmBounds> bpmBounds);

// Message thread: keeps the BPM bounds equal to the live source song's "BPM" constraint through
// project and song changes and the engine's announcements of a new constraint.
class SourceSongBpmFollower : private data::DataConnection {
 public:
  SourceSongBpmFollower(model::Application& application,
                        std::shared_ptr<SourceSongBpmBounds> bounds);

 private:
  std::shared_ptr<SourceSongBpmBounds> bounds_;
};

// The parameters as the vendor request 'PIds' answers them: a JSON array in host order of
// {"id", "min", "max", "step", "default"} in range units.
std::string ParameterListJson(const PluginParameterDefinitions& definitions);

}  // namespace corvane::quillfin
