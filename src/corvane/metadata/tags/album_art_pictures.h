#pragma once
// Album art in FLAC picture blocks, as FLAC files and Ogg Vorbis comments hold them: the picture
// chosen on reading (a front cover, else a back cover, else the first of another accepted type)
// and the front-cover picture made on writing, which replaces the front covers there were.

#include <memory>
#include <vector>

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

// Puts the art in place of the front covers of a FLAC file or a Vorbis comment (pictures of other
// types stay), so that a reader that takes the first front cover sees the new art; nothing
// changes when the art holds no bytes.
template <typename PictureHolder>
void ReplaceFrontCover(PictureHolder& holder, const AlbumArt& art) {
  std::unique_ptr<TagLib::FLAC::Picture> picture = MakeFlacPicture(art);
  if (!picture) return;
  // The holder's list deletes its pictures; a copy of it kept while pictures are removed would
  // delete them a second time.
  std::vector<TagLib::FLAC::Picture*> frontCovers;
  for (TagLib::FLAC::Picture* old : holder.pictureList()) {
    if (old && old->type() == TagLib::FLAC::Picture::FrontCover) frontCovers.push_back(old);
  }
  for (TagLib::FLAC::Picture* old : frontCovers) holder.removePicture(old, true);
  holder.addPicture(picture.release());
}

}  // namespace corvane::metadata
