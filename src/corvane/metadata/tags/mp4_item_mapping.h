#pragma once
// How a track's metadata maps onto the item list of an MP4 tag: standard items for ordinary tags,
// iTunes-style freeform items for key, label and remixer, and freeform items of the maker for its
// blobs (most of them encoded objects). The reader sets only what the tag holds; the writer
// changes only items whose values are set and never removes one. Album art is only read.

#include <taglib/mp4tag.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

void ReadMp4Tag(const TagLib::MP4::Tag& tag, MetadataValues& values);
void WriteMp4Tag(TagLib::MP4::Tag& tag, const MetadataValues& values);

}  // namespace corvane::metadata
