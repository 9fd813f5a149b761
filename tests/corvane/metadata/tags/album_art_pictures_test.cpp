// Choosing the album art among FLAC pictures, and the picture made from album art.

#include <gtest/gtest.h>

#include <taglib/flacpicture.h>

#include "corvane/metadata/tags/album_art_pictures.h"
#include "tag_test_values.h"

namespace corvane::metadata {
namespace {

// Pictures of the given types whose descriptions are their positions in the list.
struct PictureList {
  // Each picture carries its index twice, as its description and as its single data byte, so a
  // test can tell which one was chosen even among pictures of the same type.
  explicit PictureList(const std::vector<int>& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto* picture = new TagLib::FLAC::Picture();
      picture->setType(static_cast<TagLib::FLAC::Picture::Type>(types[i]));
      picture->setDescription(std::to_string(i));
      picture->setMimeType("image/png");
      picture->setData(TagLib::ByteVector(1, static_cast<char>(i)));
      list.append(picture);
    }
    // The list holds raw pointers from new; with auto-delete on, it frees them when it goes away,
    // so nothing else may delete them.
    list.setAutoDelete(true);
  }
  TagLib::List<TagLib::FLAC::Picture*> list;
};

// Type 3 is the front cover and 4 the back cover. In {0, 4, 3, 3} the first 3 wins at position 2,
// although accepted types stand before it; in {2, 9, 4, 4} the first 4 beats the accepted 9. With
// neither cover, the first accepted type wins: {8, 0, 5} gives position 1.
TEST(AlbumArtPictures, FrontCoverThenBackCoverThenAnyAcceptedType) {
  const struct {
    std::vector<int> types;
    const char* chosen;  // the position of the chosen picture, or null for none
  } cases[] = {
      {{}, nullptr},       {{2, 8}, nullptr},   {{1, 2, 8}, nullptr}, {{6, 4}, "1"},
      {{4, 3}, "1"},       {{0, 4, 3, 3}, "2"}, {{8, 0, 5}, "1"},     {{1, 20}, "1"},
      {{2, 9, 4, 4}, "2"}, {{21}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    PictureList pictures(c.types);
    MetadataValues values;
    SetAlbumArtFromPictures(values, pictures.list);
    // This must stop the test on a mismatch, because Value() below is read on the strength of it.
    ASSERT_EQ(values.albumArt.IsSet(), c.chosen != nullptr);
    if (!c.chosen) continue;
    const AlbumArt& art = values.albumArt.Value();
    EXPECT_EQ(art.description, c.chosen);
    EXPECT_EQ(art.mimeType, "image/png");
    // For the chosen position "2" this expects a single byte of value 2, so the data must come
    // from the same picture as the description.
    EXPECT_EQ(*art.data, Bytes(1, static_cast<std::uint8_t>(std::stoi(c.chosen))));
  }
}

TEST(AlbumArtPictures, NoAcceptedPictureLeavesTheArtThatWasThere) {
  MetadataValues values;
  values.albumArt = test::StoredRecord().albumArt;
  // Neither type is accepted as album art, so the call has nothing to set and must not clear the
  // old art.
  PictureList pictures({1, 2});
  SetAlbumArtFromPictures(values, pictures.list);
  EXPECT_EQ(values.albumArt, test::StoredRecord().albumArt);
}

TEST(AlbumArtPictures, TheMadePictureIsAFrontCoverWithTheArtsFields) {
  const AlbumArt art = test::StoredRecord().albumArt.Value();
  const auto picture = MakeFlacPicture(art);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->type(), TagLib::FLAC::Picture::FrontCover);
  EXPECT_EQ(picture->mimeType(), "image/png");
  EXPECT_EQ(picture->description(), "Cover");
  const TagLib::ByteVector data = picture->data();
  EXPECT_EQ(Bytes(data.begin(), data.end()), *art.data);
  EXPECT_EQ(picture->width(), 0);
  EXPECT_EQ(picture->colorDepth(), 0);

  MetadataValues readBack;
  SetAlbumArtFromPicture(readBack, *picture);
  EXPECT_EQ(readBack.albumArt, Optional<AlbumArt>(art));

  // Art with a null data pointer and art with an empty byte block are separate cases, and both
  // must give no picture.
  AlbumArt withoutData = art;
  withoutData.data = nullptr;
  EXPECT_FALSE(MakeFlacPicture(withoutData));
  withoutData.data = std::make_shared<const Bytes>();
  EXPECT_FALSE(MakeFlacPicture(withoutData));
}

}  // namespace
}  // namespace corvane::metadata
