#pragma once
// Album art in FLAC picture blocks, as FLAC files and Ogg Vorbis comments hold them: the picture
// chosen on reading (a front cover, else a back cover, else the first of another accepted type)
// and the front-cover picture made on writing.

#include <memory>

#include <taglib/flacpicture.h>
#include <taglib/tlist.h>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

// Sets the album art from the best picture of the list; leaves it when none is accepted.
void SetAlbumArtFromPictures(MetadataValues& values,
                             const TagLib::List<TagLib::FLAC::Picture*>& pictures);
// Sets the album art from the picture: its description, MIME type and a copy of its bytes.
void SetAlbumArtFromPicture(MetadataValues& values, const TagLib::FLAC::Picture& picture);
// A front-cover picture of the art; none when the art holds no bytes.
std::unique_ptr<TagLib::FLAC::Picture> MakeFlacPicture(const AlbumArt& art);

}  // namespace corvane::metadata
