#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {
namespace {

using namespace tag_names;

TEST(TagNames, KnownObjectDescriptions) {
  for (const char* known : {"Corvane Markers_", "Corvane Markers2", "Corvane BeatGrid",
                            "Corvane Overview", "Corvane Autotags"}) {
    EXPECT_TRUE(IsKnownObjectDescription(known)) << known;
  }
  for (const char* other :
       {"", "Corvane Beatgrid", "Corvane Markers", "Corvane Analysis Flags", "Corvane BeatGrid "}) {
    EXPECT_FALSE(IsKnownObjectDescription(other)) << other;
  }
}

TEST(TagNames, AlbumArtPictureTypes) {
  std::string accepted;
  for (int type = -1; type <= 21; ++type) {
    if (IsAlbumArtPictureType(type)) accepted += std::to_string(type) + " ";
  }
  EXPECT_EQ(accepted, "0 3 4 5 6 7 9 10 11 12 13 14 15 16 17 18 19 20 ");
}

TEST(TagNames, FormatsThatDifferKeepTheirOwnNames) {
  // The markers field has another name in each Vorbis format, and only Ogg Vorbis reads "YEAR".
  EXPECT_STREQ(kFlac.markers2, "CORVANE_MARKERS_V2");
  EXPECT_STREQ(kOgg.markers2, "CORVANE_MARKERS2");
  EXPECT_EQ(kFlac.yearFallback, nullptr);
  EXPECT_STREQ(kOgg.yearFallback, "YEAR");
  EXPECT_EQ(kOgg.autotags, nullptr);
  EXPECT_EQ(kFlac.autoGain, nullptr);
  // MP4 names beginning with the copyright sign are four bytes, the first A9 (Latin-1).
  for (const char* name : {kMp4.album, kMp4.artist, kMp4.comments, kMp4.composer, kMp4.genre,
                           kMp4.grouping, kMp4.title, kMp4.year}) {
    ASSERT_EQ(std::strlen(name), 4u) << name;
    EXPECT_EQ(static_cast<unsigned char>(name[0]), 0xA9) << name;
  }
  EXPECT_STREQ(kMp4.album + 1, "alb");
}

}  // namespace
}  // namespace corvane::metadata
