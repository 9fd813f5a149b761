#pragma once
// Whether a file opened by the tag library really is audio of its kind. Without reading the audio
// properties the library takes any file for one of its kind, an empty or a text file too, and
// would write a tag into it.

#include <taglib/mpegfile.h>
#include <taglib/tfile.h>

namespace corvane::metadata {

// An MPEG audio frame follows the ID3v2 tag (or starts the file).
bool HasMpegAudio(TagLib::MPEG::File& file);
// The file starts with the RIFF header "RIFF" .... "WAVE".
bool HasWaveHeader(TagLib::File& file);
// The file starts with the IFF header "FORM" .... "AIFF" or "AIFC".
bool HasAiffHeader(TagLib::File& file);

}  // namespace corvane::metadata
