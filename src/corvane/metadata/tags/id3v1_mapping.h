#pragma once
// The ID3v1 tag at the end of an MP3 file: an older source of a track's ordinary tags, read when
// the file has no ID3v2 tag and kept up to date (as far as it can hold the values) on writes.

#include <taglib/id3v1tag.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata::id3v1 {

// Title, artist, album, genre, year, track and comment, every one set (an empty year or track
// reads as "0").
MetadataValues ReadTag(const TagLib::ID3v1::Tag& tag);

// The values to carry into a new ID3v2 tag: as ReadTag, without the empty texts and the year and
// track 0 that only say the field is empty.
MetadataValues ReadTagForFoldIn(const TagLib::ID3v1::Tag& tag);

// Puts the set fields that ID3v1 can hold into the tag: texts only when they are ASCII, the year
// within 0 .. 9999, the track within 0 .. 999999999. Others are skipped with a message.
void UpdateTag(TagLib::ID3v1::Tag& tag, const MetadataValues& values);

}  // namespace corvane::metadata::id3v1
