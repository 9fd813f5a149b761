// File types by extension and what each type may keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/metadata/file_type.h"

namespace corvane::metadata {
namespace {

// The extension is what follows the last dot of the file name, compared without regard to case and
// never trimmed: "a.mp3 " with its space is unknown. A dot in a folder name does not count, and a
// path that ends in a separator has no file name.
TEST(FileType, EveryExtensionAndItsSpellings) {
  struct Case {
    std::string path;
    FileType type;
  };
  const std::vector<Case> cases = {
      {"a.aiff", FileType::AIFF},
      {"clip.aif", FileType::AIFF},
      {"clip.AIFC", FileType::AIFF},
      {"a.flac", FileType::FLAC},
      {"a.ogg", FileType::OGG},
      {"a.m4a", FileType::M4A},
      {"TRACK.MP3", FileType::MP3},
      {"a.mp4", FileType::MP4},
      {"a.wav", FileType::WAV},
      {"a.aac", FileType::AAC},
      {"a.3gp", FileType::THREE_GP},
      {"a.avi", FileType::AVI},
      {"a.dv", FileType::DV},
      {"a.flv", FileType::FLV},
      {"a.m4v", FileType::M4V},
      {"a.mov", FileType::MOV},
      {"a.Mpg", FileType::MPEG},
      {"a.mpeg", FileType::MPEG},
      {"a.qtz", FileType::QTZ},
      {"a.swf", FileType::SWF},
      {"a.swav", FileType::SWAV},
      {"a.xml", FileType::XML},
      {"a.mid", FileType::MIDI},
      {"a.MIDI", FileType::MIDI},
      {"a.ssp", FileType::SSP},
      {"a.corvane-deck", FileType::DECK},
      {"a.corvane-instrument", FileType::INSTRUMENT},
      {"set.corvane-pack", FileType::PACK},
      {"a.corvane-effect", FileType::EFFECT},
      // Only the last extension counts, in the file name alone.
      {"/music/a.mp3.xml", FileType::XML},
      {"/music/mp3.d/a", FileType::UNKNOWN},
      {"/music/a.flac/", FileType::UNKNOWN},
      {"name", FileType::UNKNOWN},
      {"name.", FileType::UNKNOWN},
      {"", FileType::UNKNOWN},
      {"a.mp3 ", FileType::UNKNOWN},
      {"a.wma", FileType::UNKNOWN},
      {"a.corvane", FileType::UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileType(c.path), c.type) << c.path;
  }
  // The test of tags and sidecars below loops up to this number, so a type added to the enum has
  // to be reflected there too.
  EXPECT_EQ(static_cast<int>(FileType::UNKNOWN), 26);
}

// Windows paths stored in projects: both separators end a folder name.
TEST(FileType, WindowsPathsTakeTheNameAfterEitherSeparator) {
  EXPECT_EQ(GetFileType("C:\\Music\\A.FLAC", PathStyle::kWindows), FileType::FLAC);
  // If the backslash did not end the folder name, the last dot would be the one in "x.mp3".
  EXPECT_EQ(GetFileType("C:\\x.mp3\\song", PathStyle::kWindows), FileType::UNKNOWN);
  EXPECT_EQ(GetFileType("C:/Music/a.Wav", PathStyle::kWindows), FileType::WAV);
  // A drive letter without a separator must not get in the way of the extension.
  EXPECT_EQ(GetFileType("C:a.ogg", PathStyle::kWindows), FileType::OGG);
}

// Asks both questions of each type by its number. The loop includes 26, the unknown type, which
// may have neither tags nor a sidecar.
TEST(FileType, TagsAndSidecarsByType) {
  std::vector<int> withTags;
  std::vector<int> withSidecar;
  for (int value = 0; value <= 26; ++value) {
    const auto type = static_cast<FileType>(value);
    if (HasTagSerializer(type)) withTags.push_back(value);
    if (SupportsSidecar(type)) withSidecar.push_back(value);
  }
  // The lists are in ascending order because the loop is, so they can be compared directly. They
  // pin the enum's numbers too: reordering its types would fail here.
  EXPECT_EQ(withTags, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 12}));
  // Every type with tags also supports a sidecar; 7, 9, 10, 13 and 14 have the sidecar as their
  // only place.
  EXPECT_EQ(withSidecar, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14}));
}

}  // namespace
}  // namespace corvane::metadata
