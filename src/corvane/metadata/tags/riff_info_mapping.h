#pragma once
// The RIFF INFO list of a WAV file: an older source of a track's ordinary tags, read when the file
// has no ID3v2 chunk and moved into the ID3v2 tag on the first write.

#include <taglib/infotag.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata::riff {

// The mapped fields the list holds (album, artist, comments, title, genre, grouping, remixer,
// label, BPM); the others stay unset.
MetadataValues ReadInfoTag(const TagLib::RIFF::Info::Tag& tag);

// Removes the mapped fields, whose values have moved into the ID3v2 tag; other fields stay.
void RemoveMappedFields(TagLib::RIFF::Info::Tag& tag);

}  // namespace corvane::metadata::riff
