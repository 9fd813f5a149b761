// The FLAC, Ogg Vorbis and MP4 serializers on real files made by Debian's encoders: what the
// format's own tools then show, the audio left as it was, foreign tags kept, broken and read-only
// files refused without harm.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <sstream>

#include "audio_fixtures.h"
#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/encoded_geob.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp4_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/tag_text.h"
#include "markers_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "tag_test_values.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using test::Capture;
using test::Quoted;

// Writes a full record through the FLAC, Ogg and MP4 serializers and compares the files with what
// metaflac, vorbiscomment and mutagen print about them. The helpers come in pairs: some build the
// text expected from a MetadataValues, others run a tool and shape its output to the same form, so
// a test can compare two strings. Tables of function pointers let one test body serve several
// formats. A hash of the decoded audio, taken before and after a write, shows that the sound was
// left alone.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The expected bytes come from the project's own marker code, so these tests judge how a blob is
// stored in each file and not the layout of the blob itself.
Bytes MarkersOf(const MetadataValues& values) {
  MarkerTag tag;
  tag.ApplyMetadataValues(values);
  return SerializeMarkers2(tag);
}

Bytes AutotagsOf(const MetadataValues& values) { return SerializeAutotags(values); }

// The overview must be set in the values, as it is in the stored record.
Bytes OverviewBlobOf(const MetadataValues& values) {
  return SerializeOverviewBlob(values.overview.Value());
}

// "KEY=value" fields in the tag library's order (by key), as one text with a line feed after
// each value.
std::string FieldText(std::vector<std::pair<std::string, std::string>> fields) {
  // Keys compare byte by byte, so capitals come before small letters: "LABEL" sorts ahead of
  // "initialkey", as it does in Python's sorted(). The stable sort keeps fields with equal keys in
  // the order given.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [key, value] : fields) text += key + "=" + value + "\n";
  return text;
}

// The ordinary text fields of the stored record under their Vorbis comment names.
std::vector<std::pair<std::string, std::string>> VorbisTexts(const MetadataValues& v) {
  // The BPM, the flags and the play count are spelled out, so their text form is tested as well;
  // the line feed that ends the flags is part of the stored value. The year belongs under DATE.
  return {{"ALBUM", v.album.Value()},
          {"ARTIST", v.artist.Value()},
          {"BPM", "128.500000"},
          {"COMMENT", v.comments.Value()},
          {"COMPOSER", v.composer.Value()},
          {"GENRE", v.genre.Value()},
          {"GROUPING", v.grouping.Value()},
          {"INITIALKEY", v.key.Value()},
          {"LABEL", v.label.Value()},
          {"DISCNUMBER", v.disc.Value()},
          {"REMIXER", v.remixer.Value()},
          {"TITLE", v.title.Value()},
          {"TRACKNUMBER", v.track.Value()},
          {"DATE", v.year.Value()},
          {"CORVANE_ANALYSIS_FLAGS", "AQIDBAUGBwg=\n"},
          {"CORVANE_PLAYCOUNT", "42"}};
}

// vorbiscomment's escapes: a line feed shows as \n, a zero byte as \0.
std::string VorbiscommentEscaped(const std::string& text) {
  std::string out;
  // The backslash is doubled as well, so a backslash followed by the letter n in a value stays
  // distinct from an escaped line feed.
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// The fields as metaflac exports them (pictures are blocks of their own).
std::string FlacFields(const std::string& path) {
  // Without the conversion metaflac prints the UTF-8 bytes as stored, so the result does not
  // depend on the locale of the test run.
  return Capture("metaflac --no-utf8-convert --export-tags-to=- " + Quoted(path));
}

// The fields as vorbiscomment lists them, without the picture field (its bytes are checked by
// reading the art back).
std::string OggFields(const std::string& path) {
  // -R keeps the text in UTF-8 and -e escapes line feeds inside values. Each field therefore fills
  // exactly one line, which the loop below relies on.
  std::string listed = Capture("vorbiscomment -l -R -e " + Quoted(path));
  const std::string pictureKey = "METADATA_BLOCK_PICTURE=";
  for (auto at = listed.find(pictureKey); at != std::string::npos; at = listed.find(pictureKey)) {
    // Removes the line with its line feed: for a key at 10 and a line feed at 50, the count is 50
    // + 1 - 10 = 41, which covers positions 10 to 50.
    listed.erase(at, listed.find('\n', at) + 1 - at);
  }
  return listed;
}

// The picture types in the file's order, as metaflac and mutagen see them.
std::string FlacPictureTypes(const std::string& path) {
  // The block header has a "type:" line of its own, marked (PICTURE), which sed drops first. From
  // the picture's line it keeps the number, and tr joins the numbers with spaces, so one front
  // cover gives "3 ".
  return Capture("metaflac --list --block-type=PICTURE " + Quoted(path) +
                 " | sed -n '/(PICTURE)/d; s/^  type: \\([0-9]*\\) (.*/\\1/p' | tr '\\n' ' '");
}

std::string OggPictureTypes(const std::string& path) {
  // Each picture field holds a base64 FLAC picture block. The types are printed with a space after
  // each, to match the form of FlacPictureTypes.
  return Capture(
      "/usr/bin/python3 -c \"import sys, base64; "
      "from mutagen.oggvorbis import OggVorbis; from mutagen.flac import Picture; "
      "[print(Picture(base64.b64decode(p)).type, end=' ') for p in "
      "OggVorbis(sys.argv[1]).get('metadata_block_picture', [])]\" " +
      Quoted(path));
}

// A back cover added by the format's own tools.
std::string AddFlacBackCover(const std::string& path, const std::string& image) {
  // Only builds the command; the test runs it. The specification gives type 4, the MIME type, a
  // description and the dimensions, so metaflac need not work the size out from the image bytes.
  return "metaflac '--import-picture-from=4|image/png|back|1x1x24|" + image + "' " + Quoted(path);
}

std::string AddOggBackCover(const std::string& path, const std::string& image) {
  // The new picture is added behind those already there, since assigning a list with just the back
  // cover would drop the front one.
  return "/usr/bin/python3 -c \"import sys, base64; from mutagen.oggvorbis import OggVorbis; "
         "from mutagen.flac import Picture; f = OggVorbis(sys.argv[1]); p = Picture(); p.type = 4; "
         "p.mime = 'image/png'; p.desc = 'back'; p.data = open(sys.argv[2], 'rb').read(); "
         "f['metadata_block_picture'] = f.get('metadata_block_picture', []) + "
         "[base64.b64encode(p.write()).decode()]; f.save()\" " +
         Quoted(path) + " " + Quoted(image);
}

// The two Vorbis-comment formats: how a fixture is made, which serializer writes it and how the
// format's own tools list it.
struct VorbisFormat {
  const char* name;
  // Takes the folder, the file name and extra encoder arguments, in that order.
  std::string (*make)(const std::string&, const std::string&, const std::string&);
  const char* tagOption;                            // the encoder's option for one field
  std::string (*checkCommand)(const std::string&);  // the format tool's check of the whole file
  std::unique_ptr<MetadataSerializer> (*open)(const std::string&);
  std::string (*fields)(const std::string&);
  // Brings a raw value into the form that the fields function prints; for FLAC that is the value
  // itself.
  std::string (*escaped)(const std::string&);
  std::string (*pictureTypes)(const std::string&);
  std::string (*addBackCover)(const std::string&, const std::string&);
  // The fields beyond the record's ordinary ones that the stored record leaves in the file.
  std::vector<std::pair<std::string, std::string>> (*blobFields)(const MetadataValues&);
};

const VorbisFormat kVorbisFormats[] = {
    {"song.flac", test::MakeFlacFile, "-T",
     [](const std::string& p) { return "flac -s -t " + Quoted(p); },
     [](const std::string& p) -> std::unique_ptr<MetadataSerializer> {
       return std::make_unique<FlacFile>(p);
     },
     FlacFields, [](const std::string& text) { return text; }, FlacPictureTypes, AddFlacBackCover,
     [](const MetadataValues& values) -> std::vector<std::pair<std::string, std::string>> {
       // FLAC carries every blob as encoded object text under the object's name, and the gain
       // values travel inside the Autotags blob.
       return {{"CORVANE_BEATGRID",
                EncodedObjectText("Corvane BeatGrid", SerializeBeatgrid(values.beatgrid.Value()))},
               {"CORVANE_OVERVIEW", EncodedObjectText("Corvane Overview", OverviewBlobOf(values))},
               {"CORVANE_AUTOGAIN", EncodedObjectText("Corvane Autotags", AutotagsOf(values))},
               {"CORVANE_MARKERS_V2", EncodedObjectText("Corvane Markers2", MarkersOf(values))}};
     }},
    {"song.ogg", test::MakeOggFile, "-c",
     [](const std::string& p) { return "ogginfo -q " + Quoted(p) + " >/dev/null"; },
     [](const std::string& p) -> std::unique_ptr<MetadataSerializer> {
       return std::make_unique<OggFile>(p);
     },
     OggFields, VorbiscommentEscaped, OggPictureTypes, AddOggBackCover,
     [](const MetadataValues& values) -> std::vector<std::pair<std::string, std::string>> {
       // Ogg differs from FLAC here: the two gains are plain number fields, the beat grid and
       // overview have text forms of their own, and the markers are stored as raw bytes, which is
       // why zero bytes need escaping in the listing.
       return {{"AUTO_GAIN", "-3.500000"},
               {"AUTO_GAIN_ADJ", "0.250000"},
               {"CORVANE_BEATGRID", SerializeBeatgridText(values.beatgrid.Value())},
               {"CORVANE_OVERVIEW", SerializeOverviewText(values.overview.Value())},
               {"CORVANE_MARKERS2", AsText(MarkersOf(values))}};
     }},
};

TEST(VorbisCommentFiles, AWriteLeavesExactlyTheExpectedFieldsAndTheAudioAsItWas) {
  for (const VorbisFormat& format : kVorbisFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string option = format.tagOption;
    // The track starts with an artist to be replaced and two fields that must survive. YEAR stays
    // at 2018 because the record's year is written to DATE, and custom_field is expected back in
    // capitals.
    const std::string path = format.make(
        dir.str(), format.name,
        option + " 'ARTIST=Old artist' " + option + " custom_field=kept " + option + " YEAR=2018");
    // An empty hash would mean that decoding failed, and the later comparison could then hold
    // between two failures.
    const std::string audio = test::DecodedAudioMd5(path);
    ASSERT_FALSE(audio.empty());

    const MetadataValues values = test::StoredRecord();
    ASSERT_TRUE(format.open(path)->Write(values));
    auto fields = VorbisTexts(values);
    fields.insert(fields.end(), {{"CUSTOM_FIELD", "kept"}, {"YEAR", "2018"}});
    const auto blobs = format.blobFields(values);
    fields.insert(fields.end(), blobs.begin(), blobs.end());
    // Escaping comes last, once the text, foreign and blob fields are together, so each value gets
    // it exactly once.
    for (auto& field : fields) field.second = format.escaped(field.second);
    EXPECT_EQ(format.fields(path), FieldText(fields));
    EXPECT_EQ(format.pictureTypes(path), "3 ");
    EXPECT_EQ(corvane::test::Run(format.checkCommand(path)), 0);
    EXPECT_EQ(test::DecodedAudioMd5(path), audio);

    MetadataValues read;
    ASSERT_TRUE(format.open(path)->Read(read));
    // Compares the whole record, so a field that is written but not read back, or altered on the
    // way, fails here.
    EXPECT_TRUE(read == values);

    // New album art takes the place of the front cover; a back cover stays.
    corvane::test::WriteFile(dir / "back.bin", AsText(test::PictureBytes(5)));
    ASSERT_EQ(corvane::test::Run(format.addBackCover(path, dir / "back.bin")), 0);
    MetadataValues secondArt;
    secondArt.albumArt = values.albumArt;
    // Points the art at a new byte buffer instead of changing the shared one, so the MIME type and
    // other details carry over while the original record keeps its picture.
    secondArt.albumArt.MutableValue().data = std::make_shared<const Bytes>(test::PictureBytes(9));
    ASSERT_TRUE(format.open(path)->Write(secondArt));
    // The old front cover is gone and the new one stands behind the back cover. Before this write
    // the order was 3, then 4.
    EXPECT_EQ(format.pictureTypes(path), "4 3 ");
    MetadataValues readAgain;
    ASSERT_TRUE(format.open(path)->Read(readAgain));
    // The back cover now comes first in the file, so taking simply the first picture as the album
    // art would fail here.
    EXPECT_EQ(*readAgain.albumArt.Value().data, test::PictureBytes(9));
    EXPECT_EQ(corvane::test::Run(format.checkCommand(path)), 0);
    EXPECT_EQ(test::DecodedAudioMd5(path), audio);
  }
}

// The markers field of Ogg Vorbis holds its zero bytes in the file.
TEST(OggFileTags, TheMarkersFieldKeepsItsZeroBytes) {
  TempDir dir;
  const std::string path = test::MakeOggFile(dir.str(), "song.ogg");
  const MetadataValues values = test::StoredRecord();
  ASSERT_TRUE(OggFile(path).Write(values));
  // Encoding as latin-1 turns each code point up to 255 into one byte, and writing to the raw
  // buffer avoids any text conversion, so the zero bytes reach the comparison unchanged.
  const std::string markers = Capture(
      "/usr/bin/python3 -c \"import sys; from mutagen.oggvorbis import OggVorbis; "
      "sys.stdout.buffer.write(OggVorbis(sys.argv[1])['CORVANE_MARKERS2'][0]"
      ".encode('latin-1'))\" " +
      Quoted(path));
  EXPECT_EQ(markers, AsText(MarkersOf(values)));
}

TEST(FlacFileTags, AFileWithoutCommentBlockIsNotReadAndGetsOneOnWrite) {
  TempDir dir;
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac");
  corvane::test::WriteFile(dir / "cover.bin", AsText(test::PictureBytes(3)));
  // The first command removes the comment block and the second adds a front cover, so the file has
  // a picture but no fields.
  ASSERT_EQ(corvane::test::Run("metaflac --remove --block-type=VORBIS_COMMENT " + Quoted(path) +
                               " && metaflac '--import-picture-from=3|image/png|c|1x1x24|" +
                               dir / "cover.bin" + "' " + Quoted(path)),
            0);
  // The read fails even though a cover is present, and it must not hand out that cover as a
  // partial result.
  MetadataValues read;
  EXPECT_FALSE(FlacFile(path).Read(read));
  EXPECT_FALSE(read.albumArt.IsSet());  // no pictures read either

  MetadataValues edit;
  edit.title = "Fresh";
  ASSERT_TRUE(FlacFile(path).Write(edit));
  // Exactly one field is expected, so creating the block must not bring in others.
  EXPECT_EQ(Capture("metaflac --export-tags-to=- " + Quoted(path)), "TITLE=Fresh\n");
  ASSERT_TRUE(FlacFile(path).Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Fresh"));
  // The cover that was hidden from the first read was kept by the write and is readable once a
  // comment block exists.
  EXPECT_EQ(*read.albumArt.Value().data, test::PictureBytes(3));
  EXPECT_EQ(corvane::test::Run("flac -s -t " + Quoted(path)), 0);
}

// A freeform item through mutagen: its values' bytes, joined by "|".
std::string FreeformItems(const std::string& path) {
  // Joining with "|" makes a second value under one key visible, so a write that added to an item
  // instead of replacing it would change the text.
  return Capture(
      "/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4; t = MP4(sys.argv[1]).tags; "
      "[sys.stdout.buffer.write(k.encode('latin-1') + b'=' + b'|'.join(bytes(v) for v in t[k]) + "
      "b'\\n') for k in sorted(t.keys()) if k.startswith('----')]\" " +
      Quoted(path));
}

// The number items, the encoder's item and the title through mutagen, one a line.
std::string OtherItems(const std::string& path) {
  // An absent item prints as None instead of raising an error, so a missing one shows up in the
  // comparison.
  return Capture(
      "/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4; t = MP4(sys.argv[1]).tags; "
      "[print(k, t.get(k)) for k in ('trkn', 'disk', 'tmpo', '\\xa9too', '\\xa9nam')]\" " +
      Quoted(path));
}

TEST(Mp4FileTags, AWriteLeavesTheExpectedItemsForOtherToolsAndTheAudioAsItWas) {
  TempDir dir;
  const std::string path =
      test::MakeMp4File(dir.str(), "song.m4a", "-metadata title=Old -metadata track=3/9");
  // Adds an item under a foreign name, which the write has to leave in place.
  ASSERT_EQ(corvane::test::Run(
                "/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4, MP4FreeForm; "
                "f = MP4(sys.argv[1]); f['----:com.example:foreign'] = [MP4FreeForm(b'kept')]; "
                "f.save()\" " +
                Quoted(path)),
            0);
  const std::string audio = test::DecodedAudioMd5(path);
  ASSERT_FALSE(audio.empty());
  const std::string before = OtherItems(path);
  // The encoder's own item is taken from the file before the write, because its text changes with
  // the installed encoder version. The string runs on to the end of the listing and is cut at its
  // first line feed when compared.
  const std::string encoderLine = before.substr(before.find("\xC2\xA9too"));
  ASSERT_NE(encoderLine.find("Lavf"), std::string::npos) << before;

  MetadataValues values = test::StoredRecord();
  values.albumArt.Unset();  // never written to MP4 files
  // Both halves differ from the encoder's 3/9, so a total left over from the old item would show.
  values.track = "7/12";
  ASSERT_TRUE(Mp4File(path).Write(values));

  MarkerTag markers;
  markers.ApplyMetadataValues(values);
  Bytes v1;
  // MP4 stores the markers twice, in an older form beside the Markers2 one, so the expected bytes
  // of both are built from the same MarkerTag.
  markers.WriteV1(v1, false);
  // Keys may be listed in any order here, as FieldText sorts them the way the mutagen script does.
  const std::string expected = FieldText({
      {"----:com.apple.iTunes:initialkey", "Am"},
      {"----:com.apple.iTunes:LABEL", "Label"},
      {"----:com.apple.iTunes:REMIXER", "Remixer"},
      {"----:com.corvane.dj:analysisflags", "AQIDBAUGBwg=\n"},
      {"----:com.corvane.dj:autgain", EncodedObjectText("Corvane Autotags", AutotagsOf(values))},
      {"----:com.corvane.dj:beatgrid",
       EncodedObjectText("Corvane BeatGrid", SerializeBeatgrid(values.beatgrid.Value()))},
      {"----:com.corvane.dj:markers", EncodedObjectText("Corvane Markers_", v1)},
      {"----:com.corvane.dj:markersv2",
       EncodedObjectText("Corvane Markers2", SerializeMarkers2(markers))},
      {"----:com.corvane.dj:overview",
       EncodedObjectText("Corvane Overview", OverviewBlobOf(values))},
      {"----:com.corvane.dj:playcount", "NDIA\n"},
      {"----:com.example:foreign", "kept"},
  });
  EXPECT_EQ(FreeformItems(path), expected);
  // The tempo item holds whole numbers, so 128.5 shows as 128. The disc has no total, which
  // mutagen shows as 0, and the track text 7/12 has become a pair of numbers.
  EXPECT_EQ(OtherItems(path), "trkn [(7, 12)]\ndisk [(2, 0)]\ntmpo [128]\n" +
                                  encoderLine.substr(0, encoderLine.find('\n') + 1) +
                                  "\xC2\xA9nam ['Title \xE2\x99\xAB']\n");
  EXPECT_EQ(test::DecodedAudioMd5(path), audio);

  MetadataValues read;
  ASSERT_TRUE(Mp4File(path).Read(read));
  // Reading gives the track number without its total, so the expected record is adjusted before
  // the full comparison.
  values.track = "7";
  EXPECT_TRUE(read == values);
}

// The kind is the format's name as the refusal warning spells it; the rest is what a test needs to
// make a track and open it.
struct Serializers {
  const char* name;
  const char* kind;
  std::string (*make)(const std::string&, const std::string&, const std::string&);
  std::unique_ptr<MetadataSerializer> (*open)(const std::string&);
};

// The order counts: the read-only test makes one path per row and later pairs path i with row i.
const Serializers kSerializers[] = {
    {"song.flac", "FLAC", test::MakeFlacFile,
     [](const std::string& p) -> std::unique_ptr<MetadataSerializer> {
       return std::make_unique<FlacFile>(p);
     }},
    {"song.ogg", "Ogg Vorbis", test::MakeOggFile,
     [](const std::string& p) -> std::unique_ptr<MetadataSerializer> {
       return std::make_unique<OggFile>(p);
     }},
    {"song.m4a", "MP4", test::MakeMp4File,
     [](const std::string& p) -> std::unique_ptr<MetadataSerializer> {
       return std::make_unique<Mp4File>(p);
     }},
};

TEST(TagFiles, BrokenFilesAreRefusedAndLeftAsTheyWere) {
  for (const Serializers& s : kSerializers) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    // The sound track supplies the start of the cut cases. Its first 20 or 64 bytes still open
    // like the real format, so recognising the signature alone is not enough to accept a file.
    const std::string good = ReadFile(s.make(dir.str(), s.name, ""));
    const struct {
      const char* name;
      std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not audio", "This is a text file, not a song.\n"},
        {"first 20 bytes", good.substr(0, 20)},
        {"first 64 bytes", good.substr(0, 64)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The prefix goes in front, so the broken file keeps the extension of its format.
      const std::string path = dir / (std::string("broken-") + s.name);
      corvane::test::WriteFile(path, c.bytes);
      const auto serializer = s.open(path);
      corvane::test::LogCapture log;
      MetadataValues read;
      EXPECT_FALSE(serializer->Read(read));
      // A failed read must leave the caller's values as they were, here all unset.
      EXPECT_TRUE(read == MetadataValues());
      EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "[Metadata] Cannot read the tags of '" + path +
                                                         "': it is not a " + s.kind + " file."));
      MetadataValues edit;
      edit.title = "T";
      EXPECT_FALSE(serializer->Write(edit));
      EXPECT_EQ(ReadFile(path), c.bytes);
      // One warning from the read and one from the write; a repeated or a silent refusal changes
      // the count.
      EXPECT_EQ(log.Count(google::GLOG_WARNING, "Metadata"), 2);
    }
    // No copy is left behind.
    EXPECT_EQ(test::FolderEntries(dir.str()),
              (std::vector<std::string>{std::string("broken-") + s.name, s.name, "source.wav"}));
  }
}

TEST(TagFiles, AReadOnlyFileIsReadButNotWritten) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const Serializers& s : kSerializers) paths.push_back(s.make(dir.str(), s.name, ""));
  corvane::test::GiveToNobody(dir.str());
  // The owner keeps read permission alone, so reading must work and writing must be refused.
  for (const std::string& path : paths) fs::permissions(path, fs::perms::owner_read);
  // The contents are kept beforehand, since a false result from Write does not by itself prove
  // that the file was left alone.
  std::vector<std::string> before;
  for (const std::string& path : paths) before.push_back(ReadFile(path));
  const int status = corvane::test::RunUnprivileged([&] {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto serializer = kSerializers[i].open(paths[i]);
      MetadataValues read;
      // The status names the step and the row: 10 to 12 for a failed read, 20 to 22 for a write
      // that went through. A status of 21 would mean that the Ogg file was written.
      if (!serializer->Read(read)) return 10 + static_cast<int>(i);
      MetadataValues edit;
      edit.title = "T";
      if (serializer->Write(edit)) return 20 + static_cast<int>(i);
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ReadFile(paths[i]), before[i]);
}

TEST(TagFiles, CloneServesTheSameFile) {
  for (const Serializers& s : kSerializers) {
    SCOPED_TRACE(s.name);
    // No such file exists, so neither opening a serializer nor cloning it may depend on the file
    // being there.
    const auto serializer = s.open("/music/a.x");
    const auto clone = serializer->Clone();
    EXPECT_EQ(clone->GetPath(), "/music/a.x");
    // typeid on the dereferenced pointers gives the dynamic types, so a clone of another
    // serializer class would be noticed.
    EXPECT_EQ(typeid(*clone), typeid(*serializer));
    EXPECT_FALSE(clone->CanCreate());
  }
}

}  // namespace
}  // namespace corvane::metadata
