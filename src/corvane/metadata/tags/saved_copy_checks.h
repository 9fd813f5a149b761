#pragma once
// Checks that a copy of an audio file saved by the tag library is whole. The library does not
// notice short writes, so a copy cut short by a full disk would otherwise replace the song: each
// check compares the copy's structure with the original's, which the tag write must not change.

#include <string>

namespace corvane::metadata {

// The audio frames after the metadata blocks (and before an ID3v1 tag at the end) are the same
// bytes in both files.
bool FlacAudioMatches(const std::string& originalPath, const std::string& copyPath);
// The copy's pages run exactly to its end and its last page has the original's granule position
// and end-of-stream flag. An original whose pages do not run to its end cannot be judged: true.
bool OggPagesMatch(const std::string& originalPath, const std::string& copyPath);
// The copy's top-level boxes run exactly to its end. An original whose boxes do not cannot be
// judged: true.
bool Mp4BoxesComplete(const std::string& originalPath, const std::string& copyPath);

}  // namespace corvane::metadata
