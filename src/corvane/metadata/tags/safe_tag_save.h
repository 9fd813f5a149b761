#pragma once
// Tag writes that never damage the user's audio file. The tag library rewrites files in place and
// does not notice short writes, so a full disk, a crash or a killed host could leave a song
// corrupted while the write reports success. Every tag write therefore goes to a copy in the same
// folder, which is re-opened and checked, flushed to the disk and only then renamed over the
// original, under the file's lock.

#include <functional>
#include <string>

namespace corvane::metadata {

// Changes the tags of a file through a copy: opens the copy's path with the tag library, changes
// and saves it; true on success.
using TagCopyWriter = std::function<bool(const std::string& copyPath)>;
// Re-opens the saved copy; true when its tag parses and the copy is whole (its audio as in the
// original, which the tag library must not touch).
using TagCopyCheck =
    std::function<bool(const std::string& originalPath, const std::string& copyPath)>;

// Holds the file's lock while it copies the file beside itself, lets write change the copy,
// checks it, flushes it to the disk and renames it over the file. False, with the file untouched
// and no copy left behind, when the path is not a writable regular file (silently) or any step
// fails (logged at WARNING on "Metadata").
bool SaveTagsSafely(const std::string& path, const TagCopyWriter& write, const TagCopyCheck& check);

}  // namespace corvane::metadata
