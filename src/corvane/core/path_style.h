#pragma once
// Which rules a path text follows: POSIX (only "/" separates) or Windows (drive letters, network
// shares, "\" and "/" both separate). Paths stored by the Windows build keep Windows rules.

namespace corvane {

enum class PathStyle { kPosix, kWindows };

// The rules of the paths of the running system.
constexpr PathStyle kNativePathStyle = PathStyle::kPosix;

}  // namespace corvane
