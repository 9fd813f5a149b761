// The source song over a real decoded file: its metadata and its overview colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/song_analysis/song_analysis.h"
#include "corvane/metadata/metadata_values.h"
#include "corvane/metadata/tags/flac_file.h"
#include "model_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::model {
namespace {

using test::ModelTest;

// A 5 s FLAC tone tagged by metaflac, decoded and analysed into a cache as the shell does, with
// the file's metadata read into the cache.
class DecodedSong : public ModelTest {
 protected:
  // Needs sox and metaflac on the machine. The path is put in single quotes because the commands
  // are given as shell text.
  void SetUp() override {
    path = dir / "t.flac";
    ASSERT_EQ(corvane::test::Run("sox -n -r 44100 -c 2 '" + path + "' synth 5 sine 440"), 0);
    ASSERT_EQ(corvane::test::Run("metaflac --set-tag=ARTIST=A --set-tag=TITLE=T '" + path + "'"),
              0);
    song = &AddSong();
  }
  // Decodes the file into a new cache and sets the metadata read from it.
  void Decode(bool with_metadata = true) {
    const auto decoder = audio::CreateDecoder(path);
    ASSERT_TRUE(decoder != nullptr && decoder->IsValid());
    // The steps build on one another: the cache is made from the decoder, the analysis fills it,
    // and the metadata is attached before the song gets to see it.
    cache = audio::SongAnalysis::MakeCache(path, *decoder);
    audio::SongAnalysis::Run(*decoder, *cache, audio::SongAnalysisRequest());
    if (with_metadata) {
      auto values = std::make_unique<metadata::MetadataValues>();
      ASSERT_TRUE(metadata::FlacFile(path).Read(*values));
      cache->SetMetadata(std::move(values));
    }
    // The song holds a plain pointer while the fixture owns the cache, so the pointer has to be
    // set again after each decoding.
    song->audioCache = cache.get();
  }
  // Clears the song's pointer before the fixture's members, the cache among them, are destroyed.
  void TearDown() override { song->audioCache = nullptr; }

  corvane::test::TempDir dir;
  std::string path;
  SourceSong* song = nullptr;
  std::unique_ptr<audio::AudioCache> cache;
};

TEST_F(DecodedSong, UpdateFromAudioCacheTakesArtistTitleAndCues) {
  Decode();
  const data::CallerID shell;
  song->UpdateFromAudioCache(&shell);
  EXPECT_EQ(song->artist.Get(), "A");
  EXPECT_EQ(song->name.Get(), "T");
  SlicePalette& palette = *song->GetSlicePalette();
  // The file has no cue points yet, so the mode that depends on them stays disabled.
  EXPECT_FALSE(palette.IsAutoSetModeEnabled(AutoSetMode::MIXDESK));

  // A cue point stored into the file by the metadata writer.
  {
    metadata::MetadataValues values;
    // The existing tags are read first and written back together with the cue; the title checked
    // at the end is part of what has to survive.
    ASSERT_TRUE(metadata::FlacFile(path).Read(values));
    metadata::Cue cue;
    cue.marker.start = 1500;
    values.cues[0] = cue;
    ASSERT_TRUE(metadata::FlacFile(path).Write(values));
  }
  // Metadata enters the cache during decoding, so the song cannot see the new cue until the file
  // is decoded again.
  Decode();
  song->UpdateFromAudioCache(&shell);
  EXPECT_TRUE(palette.IsAutoSetModeEnabled(AutoSetMode::MIXDESK));
  EXPECT_EQ(song->name.Get(), "T");
}

TEST_F(DecodedSong, ACacheWithoutMetadataChangesNothing) {
  Decode(false);
  // A name that differs from the file's title shows whether the update wrote anything.
  song->name.Set("kept");
  corvane::test::LogCapture log;
  song->UpdateFromAudioCache(nullptr);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                           "[Model] Source song audio cache has no associated metadata"));
  EXPECT_EQ(song->name.Get(), "kept");
  song->audioCache = nullptr;
  song->UpdateFromAudioCache(nullptr);  // nothing decoded yet: nothing happens
  EXPECT_EQ(song->name.Get(), "kept");
}

TEST_F(DecodedSong, ColourAtAPositionTakesTheOverviewsHue) {
  Decode();
  // Makes sure there is overview data at 2 s, so the colours below come from the provider and not
  // from the random fallback.
  ASSERT_EQ(cache->GetOverviewBands(2.0).size(), 8u);
  struct Case {
    Color overview;
    double hue;
  };
  // The last hue is 360 - 127 * 60 / 255, about 330.1 degrees. Grey has no hue of its own and
  // counts as 0, so it comes back as pure red.
  const Case cases[] = {
      {{255, 0, 0}, 0.0},    {{0, 255, 0}, 120.0},   {{0, 0, 255}, 240.0},
      {{255, 255, 0}, 60.0}, {{128, 128, 128}, 0.0}, {{255, 0, 127}, 360.0 - 127.0 * 60.0 / 255.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    // The provider ignores the bands and returns the row's colour, which leaves the hue extraction
    // as the part under test.
    cache->SetOverviewColourProvider([&](const std::vector<float>&) { return c.overview; });
    const Color got = song->GetColourAtPosition(2.0);
    // FromHsv takes the hue as a fraction of a turn, hence the division by 360. Saturation and
    // value are 1 whatever the overview's were.
    const Color expected = Color::FromHsv(c.hue / 360.0, 1.0, 1.0, 1.0);
    EXPECT_NEAR(got.red, expected.red, 0.01);
    EXPECT_NEAR(got.green, expected.green, 0.01);
    EXPECT_NEAR(got.blue, expected.blue, 0.01);
    EXPECT_EQ(got.alpha, 1.0);
  }
}

TEST_F(DecodedSong, WithoutAnOverviewTheHueIsRandom) {
  bool differs = false;
  // Decode is not called here, so the song has no cache to take a colour from.
  const Color first = song->GetColourAtPosition(1.0);
  for (int i = 0; i < 8; ++i) {
    const Color next = song->GetColourAtPosition(1.0);
    // At full saturation and value the largest channel is 1 and the smallest 0 for any hue, so
    // this holds for random colours too.
    EXPECT_EQ(std::max({next.red, next.green, next.blue}), 1.0);
    EXPECT_EQ(std::min({next.red, next.green, next.blue}), 0.0);
    EXPECT_EQ(next.alpha, 1.0);
    // One differing draw out of eight is enough, so a chance repeat does not fail the test.
    differs = differs || next != first;
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace corvane::quillfin::model
