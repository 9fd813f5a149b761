#pragma once
// Checks that a copy of an MP3, AIFF or WAV file saved by the tag library is whole. The library
// does not notice short writes, so a copy cut short by a full disk would otherwise replace the
// song: each check compares the parts of the copy that a tag write must not change with the
// original's.

#include <string>

namespace corvane::metadata {

// The bytes between the ID3v2 tag at the start and the APE and ID3v1 tags at the end are the
// same in both files.
bool MpegAudioMatches(const std::string& originalPath, const std::string& copyPath);
// The copy's chunks run exactly to its end, its header gives its size, and its chunks other than
// the tag chunks ("ID3 ", "id3 " and the INFO list) are the original's, in the same order. An
// original whose chunks do not run to its end cannot be judged: true.
bool RiffChunksMatch(const std::string& originalPath, const std::string& copyPath);

}  // namespace corvane::metadata
