/*
 * Picks one picture out of a FLAC picture list as the track's album art, and turns album art back
 * into such a picture. The list function makes one pass, remembers its fallbacks as pointers and
 * hands the winner to the single-picture function, which copies it into the values. The pointers
 * borrow from the list, so the list must stay alive during the call.
 */
#include "corvane/metadata/tags/album_art_pictures.h"

#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {

void SetAlbumArtFromPictures(MetadataValues& values,
                             const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  const TagLib::FLAC::Picture* backCover = nullptr;
  const TagLib::FLAC::Picture* other = nullptr;
  for (const TagLib::FLAC::Picture* picture : pictures) {
    if (!picture) continue;
    const int type = picture->type();
    if (type == tag_names::kFrontCoverPicture) {
      // A front cover ends the search at once, even when a back cover came earlier in the list.
      SetAlbumArtFromPicture(values, *picture);
      return;
    }
    if (type == tag_names::kBackCoverPicture && !backCover) backCover = picture;
    if (tag_names::IsAlbumArtPictureType(type) && !other) other = picture;
  }
  if (backCover) {
    SetAlbumArtFromPicture(values, *backCover);
  } else if (other) {
    SetAlbumArtFromPicture(values, *other);
  }
}

void SetAlbumArtFromPicture(MetadataValues& values, const TagLib::FLAC::Picture& picture) {
  const TagLib::ByteVector data = picture.data();
  AlbumArt art;
  art.description = ToUtf8(picture.description());
  art.mimeType = ToUtf8(picture.mimeType());
  // The bytes are copied into a shared buffer, so the art does not depend on the picture or its
  // file staying open.
  art.data = std::make_shared<const Bytes>(data.begin(), data.end());
  values.albumArt = std::move(art);
}

std::unique_ptr<TagLib::FLAC::Picture> MakeFlacPicture(const AlbumArt& art) {
  if (!art.data || art.data->empty()) return nullptr;
  auto picture = std::make_unique<TagLib::FLAC::Picture>();
  picture->setType(TagLib::FLAC::Picture::FrontCover);
  picture->setMimeType(FromUtf8(art.mimeType));
  picture->setDescription(FromUtf8(art.description));
  picture->setData(TagLib::ByteVector(reinterpret_cast<const char*>(art.data->data()),
                                      static_cast<unsigned int>(art.data->size())));
  return picture;
}

}  // namespace corvane::metadata
