#pragma once
// How a track's metadata maps onto an ID3v2 tag (MP3 files and the ID3v2 chunk of AIFF and WAV
// files): text frames, a comment, user text frames, the maker's binary objects in GEOB frames,
// the front-cover picture and the gain frame. The frame vocabulary is shared with the maker's DJ
// applications. Writing changes only the frames of set fields and leaves every other frame as it
// was; nothing is saved here.

#include <taglib/id3v2tag.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata::id3v2 {

// Every field the tag supplies; the others stay unset. The version is the tag's major version as
// read (3 for a file without a tag); it only steers which gain frame is read.
MetadataValues ReadTag(const TagLib::ID3v2::Tag& tag, int version);

// Changes the tag in memory. readVersion is as above; targetVersion (3 or 4) is the version the
// caller will save the tag in. Both only steer the gain frames.
void WriteTag(TagLib::ID3v2::Tag& tag, const MetadataValues& values, int readVersion,
              int targetVersion);

// The version a tag was read in: its header's major version when the file holds the tag, else 3.
int ReadVersion(const TagLib::ID3v2::Tag* tag, bool onDisk);
// The version to save a tag read in that version: ID3v2.4 stays, anything else becomes ID3v2.3.
int TargetVersion(int readVersion);
TagLib::ID3v2::Version ToTagLibVersion(int targetVersion);

}  // namespace corvane::metadata::id3v2
