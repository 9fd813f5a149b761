#pragma once
// Path text: every path in the system travels as UTF-8 text. These functions check it, convert
// it to the path library's native path and back, and take paths apart and join them. The lexical
// functions take the rules of a PathStyle (the running system's by default), so Windows paths
// stored in data are taken apart as Windows would.

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <vector>

#include "corvane/filesystem/path_grammar.h"

namespace corvane::filesystem {

using NativePath = boost::filesystem::path;

// The native path of UTF-8 path text; none for empty text (silently) and for text that is not
// valid UTF-8 (logged on "Filesystem").
std::optional<NativePath> ToNativePath(const std::string& path);
// The UTF-16 form of path text; none (logged on "Filesystem") when it is not valid UTF-8.
std::optional<std::u16string> ToWidePath(const std::string& path);
// The UTF-8 text of a native path with every separator written as "/".
std::string ToGenericText(const NativePath& path);
// The generic form of path text; empty when it does not convert.
std::string NormalisePathText(const std::string& path, PathStyle style = kNativePathStyle);

bool HasRootDirectory(const std::string& path, PathStyle style = kNativePathStyle);
// The drive ("C:"), the network host ("\\server") or, with only a root directory, the separator;
// empty otherwise and when the path does not convert.
std::string GetRootElement(const std::string& path, PathStyle style = kNativePathStyle);
// The path without its root element: C:\Music\a.mp3 gives \Music\a.mp3 (preferred separators);
// a path that is only its root gives empty text, a path without root comes back unchanged.
std::string RemoveRootName(const std::string& path, PathStyle style = kNativePathStyle);
// The parts joined with one separator between them; empty parts are skipped and a bare drive
// "X:" as first part is rooted ("X:\"). Empty for no parts or a part that does not convert.
std::string JoinPath(const std::vector<std::string>& parts, PathStyle style = kNativePathStyle);
// The file name without / only its extension (with its dot); empty when the path does not
// convert.
std::string GetStem(const std::string& path, PathStyle style = kNativePathStyle);
std::string GetExtension(const std::string& path, PathStyle style = kNativePathStyle);

}  // namespace corvane::filesystem
