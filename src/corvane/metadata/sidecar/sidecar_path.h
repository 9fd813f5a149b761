#pragma once
// The track path from which a sidecar path is derived. Track paths come from stored projects and
// from clients, so a path is collapsed first and refused when it would climb out of the sidecar
// folder it is joined to.

#include <string>

#include "corvane/core/path_style.h"

namespace corvane::metadata {

// The track path with "." elements dropped and each ".." taking away the name before it (a ".."
// right below the root stays at the root). Empty when a ".." remains, which would climb out of
// the folder the path is joined to, or when the path names no file (it ends in a separator, "."
// or ".."). Separators come out in the preferred form.
std::string CollapseTrackPath(const std::string& trackPath, PathStyle style);

// The track path a sidecar path may be derived from: CollapseTrackPath of it; empty (logged) when
// it begins with two separators (a network share) or CollapseTrackPath refuses it.
std::string TrackPathForSidecar(const std::string& trackPath, PathStyle style);

}  // namespace corvane::metadata
