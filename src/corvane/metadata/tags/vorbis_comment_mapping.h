#pragma once
// How a track's metadata maps onto a Vorbis comment: the FLAC form (the maker's blobs as encoded
// objects) and the Ogg Vorbis form (blobs as raw bytes and texts, the auto gain in two decimal
// fields, pictures inside the comment). Readers set only what the comment holds; writers change
// only the fields whose values are set and leave every other field alone.

#include <taglib/xiphcomment.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

// The FLAC file's pictures are blocks of the file, not of the comment: the caller reads and
// writes them.
void ReadFlacComment(const TagLib::Ogg::XiphComment& comment, MetadataValues& values);
void WriteFlacComment(TagLib::Ogg::XiphComment& comment, const MetadataValues& values);

// Pictures included.
void ReadOggComment(const TagLib::Ogg::XiphComment& comment, MetadataValues& values);
void WriteOggComment(TagLib::Ogg::XiphComment& comment, const MetadataValues& values);

}  // namespace corvane::metadata
