// The MP3, AIFF and WAV serializers on real files made by lame, sox and ffmpeg: the tag versions
// kept or converted, the ID3v1 tag and the RIFF INFO list taken over on the first write, foreign
// frames kept byte for byte, the audio left as it was, and files that are not what they claim.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_fixtures.h"
#include "corvane/metadata/tags/aiff_file.h"
#include "corvane/metadata/tags/id3v2_copy_checks.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "corvane/metadata/tags/wav_file.h"
#include "id3v2_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

using namespace test;
using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::Run;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// ---- making files ----

std::string SourceWav(const TempDir& dir) {
  const std::string wav = dir / "source.wav";
  // EXPECT is used because ASSERT cannot return from a function that has a result. Each call
  // writes source.wav anew, so a folder holds one source however many files are made from it.
  EXPECT_EQ(Run("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 0.5 sine 440 sine 660"), 0);
  return wav;
}

std::string MakeMp3(const TempDir& dir, const std::string& name,
                    const std::string& lameArguments = "") {
  const std::string path = dir / name;
  // The extra arguments go to the shell unquoted so that it splits them into separate options; a
  // value with spaces would need its own quotes.
  EXPECT_EQ(
      Run("lame --quiet " + lameArguments + " " + Quoted(SourceWav(dir)) + " " + Quoted(path)), 0);
  return path;
}

std::string MakeAiff(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  EXPECT_EQ(Run("sox -n -r 44100 -c 2 -b 16 " + Quoted(path) + " synth 0.5 sine 440"), 0);
  return path;
}

std::string MakeInfoWav(const TempDir& dir, const std::string& name, const std::string& metadata) {
  const std::string path = dir / name;
  // The bitexact flag stops ffmpeg from adding its own software entry, so the INFO list holds just
  // the fields given in metadata.
  EXPECT_EQ(Run("ffmpeg -v error -y -i " + Quoted(SourceWav(dir)) + " -fflags +bitexact " +
                metadata + " " + Quoted(path)),
            0);
  return path;
}

void PrependTag(const std::string& path, const Bytes& tag) {
  // The old content is read in full before WriteFile is called, so writing to the same path loses
  // nothing.
  WriteFile(path, std::string(tag.begin(), tag.end()) + ReadFile(path));
}

std::uint32_t Size32(const std::string& b, std::size_t at, bool bigEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to an unsigned byte matters where char is signed: F0 would otherwise be extended
    // with ones and spoil the higher bytes. Bytes 10 00 00 00 give 16 in little-endian order and
    // 268435456 in big-endian order. The caller makes sure that four bytes are there.
    const auto byte = static_cast<std::uint8_t>(b[at + (bigEndian ? i : 3 - i)]);
    v = v << 8 | byte;
  }
  return v;
}

std::string Size32Bytes(std::uint32_t v, bool bigEndian) {
  std::string out(4, '\0');
  // The index i counts from the lowest byte, which goes last in big-endian and first in
  // little-endian order. This is the inverse of Size32.
  for (int i = 0; i < 4; ++i) out[bigEndian ? 3 - i : i] = static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

// AIFF (FORM, big-endian sizes) and WAV (RIFF, little-endian) files are chunks after a 12-byte
// header.
bool IsAiff(const std::string& file) { return file.compare(0, 4, "FORM") == 0; }

std::vector<std::pair<std::string, std::string>> Chunks(const std::string& path) {
  const std::string file = ReadFile(path);
  const bool big = IsAiff(file);
  std::vector<std::pair<std::string, std::string>> chunks;
  // A chunk is a four-byte ID, a four-byte size and the data, and the condition ensures that ID
  // and size can be read. If a size runs past the end of the file, substr shortens the data and
  // the loop ends.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = Size32(file, at + 4, big);
    chunks.emplace_back(file.substr(at, 4), file.substr(at + 8, size));
    // Data of odd length is followed by a pad byte that the size does not count: size 5 moves on
    // by 14.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

void AppendChunk(const std::string& path, const std::string& id, const Bytes& data) {
  std::string file = ReadFile(path);
  const bool big = IsAiff(file);
  file += id + Size32Bytes(static_cast<std::uint32_t>(data.size()), big) +
          std::string(data.begin(), data.end());
  // The pad byte comes after the chunk's own size was written from the unpadded data, but before
  // the file's total is computed, which does include it.
  if (data.size() & 1) file += '\0';
  // The outer size at offset 4 leaves out the first eight bytes of the file. Without this update a
  // reader could miss the new chunk.
  file.replace(4, 4, Size32Bytes(static_cast<std::uint32_t>(file.size() - 8), big));
  WriteFile(path, file);
}

// The ID3v2 tag of a file: at the start of an MP3 file, in the "ID3 " chunk of the others.
Bytes Id3v2Of(const std::string& path) {
  const std::string file = ReadFile(path);
  if (file.compare(0, 3, "ID3") == 0) {
    // The tag size has seven bits per byte and leaves out the ten-byte header: 00 00 02 01 means 2
    // * 128 + 1 = 257, so 267 bytes are returned.
    const std::uint32_t size =
        (file[6] & 0x7F) << 21 | (file[7] & 0x7F) << 14 | (file[8] & 0x7F) << 7 | (file[9] & 0x7F);
    return TextBytes(file.substr(0, 10 + size));
  }
  if (file.compare(0, 4, "FORM") == 0 || file.compare(0, 4, "RIFF") == 0) {
    for (const auto& [id, data] : Chunks(path)) {
      // The chunk's ID is accepted in both spellings. A file with no tag gives empty bytes, which
      // TagVersion turns into 0.
      if (id == "ID3 " || id == "id3 ") return TextBytes(data);
    }
  }
  return {};
}

int TagVersion(const std::string& path) {
  const Bytes tag = Id3v2Of(path);
  // Byte 3, right after "ID3", is the major version: 3 stands for ID3v2.3.
  return tag.size() > 3 ? tag[3] : 0;
}

// Every frame of an ID3v2.3 or 2.4 tag, header and data, in tag order.
std::vector<Bytes> FrameBytes(const Bytes& tag) {
  std::vector<Bytes> frames;
  if (tag.size() < 10) return frames;
  const int version = tag[3];
  // A zero where a frame ID should start means padding, which ends the frames.
  for (std::size_t at = 10; at + 10 <= tag.size() && tag[at] != 0;) {
    // Frame sizes are synch-safe in version 2.4 and plain big-endian in 2.3, so 00 00 01 00 is 128
    // in the first and 256 in the second. Reading one as the other would misplace every frame
    // behind a larger one.
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size = version == 4 ? size << 7 | (tag[at + 4 + i] & 0x7F) : size << 8 | tag[at + 4 + i];
    // The end is held to the tag's size, so a frame that claims too much is cut and not read out
    // of bounds.
    frames.emplace_back(tag.begin() + at, tag.begin() + std::min(tag.size(), at + 10 + size));
    at += 10 + size;
  }
  return frames;
}

std::vector<std::string> FrameIds(const std::string& path) {
  std::vector<std::string> ids;
  for (const Bytes& frame : FrameBytes(Id3v2Of(path)))
    ids.emplace_back(frame.begin(), frame.begin() + 4);
  return ids;
}

// What mutagen shows of a file's ID3v2 tag: each frame's key ("GEOB:" and its description, for
// example) on a line, then the frames' texts as "ID=value" lines.
std::string MutagenView(const std::string& path) {
  // Since each key ends its line, tests can search for a key with "\n" behind it and so rule out a
  // longer key that merely begins the same way.
  return Capture(
      "/usr/bin/python3 -c 'import mutagen, sys; f = mutagen.File(sys.argv[1]); "
      "print(\"\\n\".join(sorted(f.tags.keys()))); print(f.tags.pprint())' " +
      Quoted(path));
}

struct Id3v1Fields {
  std::string title, artist, album, year;
};

std::string Field(const std::string& block, std::size_t at, std::size_t size) {
  std::string text = block.substr(at, size);
  // A field that fills its whole width has no zero byte; find then gives npos and the full text is
  // kept.
  return text.substr(0, text.find('\0'));
}

// The ID3v1 tag in the last 128 bytes; empty fields when there is none.
Id3v1Fields Id3v1Of(const std::string& path) {
  const std::string file = ReadFile(path);
  // The size is checked first, because the subtraction would wrap around on a file shorter than
  // 128 bytes.
  if (file.size() < 128 || file.compare(file.size() - 128, 3, "TAG") != 0) return {};
  const std::string block = file.substr(file.size() - 128);
  // After "TAG" come title, artist and album with 30 bytes each, then four bytes of year, hence
  // offsets 3, 33, 63 and 93.
  return {Field(block, 3, 30), Field(block, 33, 30), Field(block, 63, 30), Field(block, 93, 4)};
}

// The IDs of the RIFF INFO list of a WAV file, and the list's bytes.
std::pair<std::vector<std::string>, std::string> InfoList(const std::string& path) {
  for (const auto& [id, data] : Chunks(path)) {
    // LIST chunks can hold other kinds of list, so the type in the first four data bytes decides.
    if (id != "LIST" || data.compare(0, 4, "INFO") != 0) continue;
    std::vector<std::string> ids;
    // Entries start after the "INFO" type and are laid out like chunks, with a pad byte after odd
    // sizes. Only WAV files have this list, so the sizes are read as little-endian.
    for (std::size_t at = 4; at + 8 <= data.size();) {
      const std::uint32_t size = Size32(data, at + 4, false);
      ids.push_back(data.substr(at, 4));
      at += 8 + size + (size & 1);
    }
    return {ids, data};
  }
  return {};
}

// The leading 00 is the frame's encoding byte for Latin-1, so the text should stay within that
// set.
Bytes Text3(const std::string& text) { return Concat({Hex("00"), TextBytes(text)}); }

Beatgrid SomeBeatgrid() {
  Beatgrid grid;
  // Like the other numbers here, 0.25 is exact in binary, so the grid can be compared for equality
  // after being stored.
  grid.markers = {{0.25f, 8}};
  grid.terminalPosition = 4.25f;
  grid.terminalBpm = 120;
  return grid;
}

// Foreign frames this system maps to nothing: another object, a described comment, a user text.
std::vector<Bytes> ForeignFrames(int version) {
  // The bytes depend on the version alone, so a test can put the frames into a file and later
  // build them again for comparison. The object's data includes 00 and FF to catch handling as
  // text.
  return {
      Frame(version, "GEOB",
            Concat({Hex("00"), TextBytes("application/x-other"), Hex("00"), TextBytes("file.bin"),
                    Hex("00"), TextBytes("Someone Else"), Hex("00 01 02 03 FF")})),
      Frame(version, "COMM",
            Concat({Hex("00"), TextBytes("eng"), TextBytes("iTunNORM"), Hex("00"),
                    TextBytes(" 0000 0001")})),
      Frame(version, "TXXX",
            Concat({Hex("00"), TextBytes("Other"), Hex("00"), TextBytes("value")}))};
}

Bytes TagWithForeignFrames(int version, const Bytes& extra = {}) {
  const std::vector<Bytes> foreign = ForeignFrames(version);
  // The title is a mapped field among the foreign ones, so a test can also check that a value it
  // did not edit stays.
  return TagOf(version,
               {Frame(version, "TIT2", Text3("Song")), foreign[0], foreign[1], foreign[2], extra});
}

// The foreign frames are in the file byte for byte.
void ExpectForeignFramesKept(const std::string& path, int version) {
  // Whole frames are compared, header included, so a changed size or flag fails too. Their order
  // in the tag is not checked.
  const std::vector<Bytes> frames = FrameBytes(Id3v2Of(path));
  for (const Bytes& foreign : ForeignFrames(version)) {
    EXPECT_NE(std::find(frames.begin(), frames.end(), foreign), frames.end())
        << std::string(foreign.begin(), foreign.begin() + 4) << " in " << path;
  }
}

MetadataValues OnlyBpm(double bpm) {
  // With a single field edited, whatever else turns up in the tag was carried over or added by the
  // serializer.
  MetadataValues values;
  values.bpm = bpm;
  return values;
}

// ---- MP3 ----

TEST(Mp3FileTest, FileWithoutTags) {
  TempDir dir;
  const std::string path = MakeMp3(dir, "plain.mp3");
  // The hash is over the decoded audio, because the file's own bytes change as soon as a tag is
  // written.
  const std::string md5 = DecodedAudioMd5(path);
  Mp3File mp3(path);
  MetadataValues values;
  // A file with no tag at all reads successfully and leaves the caller's values alone.
  values.title = "kept";
  ASSERT_TRUE(mp3.Read(values));
  EXPECT_EQ(values.title, Optional<std::string>("kept"));

  ASSERT_TRUE(mp3.Write(OnlyBpm(128)));
  EXPECT_EQ(TagVersion(path), 3);
  // One BPM edit gives two frames: the standard text frame and this system's own object, which
  // MutagenView shows as "Corvane Autotags".
  EXPECT_EQ(FrameIds(path), (std::vector<std::string>{"TBPM", "GEOB"}));
  const std::string view = MutagenView(path);
  EXPECT_NE(view.find("TBPM=128.000000"), std::string::npos) << view;
  EXPECT_NE(view.find("GEOB:Corvane Autotags\n"), std::string::npos) << view;
  EXPECT_EQ(DecodedAudioMd5(path), md5);
  MetadataValues read;
  ASSERT_TRUE(mp3.Read(read));
  EXPECT_EQ(read.bpm, Optional<double>(128.0));
  EXPECT_FALSE(mp3.CanCreate());
  EXPECT_EQ(mp3.Clone()->GetPath(), path);
  // The copy must have the same concrete type, not just the same path.
  EXPECT_NE(dynamic_cast<Mp3File*>(mp3.Clone().get()), nullptr);
}

TEST(Mp3FileTest, Id3v1TagIsFoldedInOnTheFirstWrite) {
  TempDir dir;
  const std::string path = MakeMp3(dir, "v1.mp3", "--id3v1-only --tt Title --ta Artist");
  const std::string md5 = DecodedAudioMd5(path);
  Mp3File mp3(path);
  MetadataValues read;
  ASSERT_TRUE(mp3.Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Title"));
  EXPECT_EQ(read.artist, Optional<std::string>("Artist"));
  // The ID3v1 tag was made without a year or album, yet it is the only tag here, so its empty
  // fields are reported as "0" and "".
  EXPECT_EQ(read.year, Optional<std::string>("0"));
  EXPECT_EQ(read.album, Optional<std::string>(""));

  ASSERT_TRUE(mp3.Write(OnlyBpm(99)));
  EXPECT_EQ(TagVersion(path), 3);
  // Empty texts and the year and track 0 of an empty field are not carried over.
  EXPECT_EQ(FrameIds(path), (std::vector<std::string>{"TPE1", "TIT2", "TBPM", "GEOB"}));
  // Folding in copies the values: the ID3v1 tag itself stays in the file.
  const Id3v1Fields v1 = Id3v1Of(path);
  EXPECT_EQ(v1.title, "Title");
  EXPECT_EQ(v1.artist, "Artist");
  EXPECT_EQ(DecodedAudioMd5(path), md5);
  ASSERT_TRUE(mp3.Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Title"));
  // The same object held the year "0" after the first read, so the second read must have dropped
  // it; the values now come from the ID3v2 tag, which has no year.
  EXPECT_FALSE(read.year.IsSet());
}

TEST(Mp3FileTest, WithBothTagsTheId3v1TagOnlyTakesAsciiValues) {
  TempDir dir;
  const std::string path = MakeMp3(dir, "both.mp3", "--id3v1-only --tt Old --tl V1Album --ty 1999");
  // The file now has an ID3v1 tag at its end and an ID3v2 tag in front, with different titles, so
  // each read shows which one was used.
  PrependTag(path, TagOf(3, {Frame(3, "TIT2", Text3("Id3v2 title"))}));
  Mp3File mp3(path);
  MetadataValues read;
  ASSERT_TRUE(mp3.Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Id3v2 title"));
  // The album stands only in the ID3v1 tag, and once an ID3v2 tag is present it does not fill the
  // gap.
  EXPECT_FALSE(read.album.IsSet());

  LogCapture log;
  MetadataValues values;
  values.title = "Café";
  values.artist = "New Artist";
  values.year = "2019-05-01";
  ASSERT_TRUE(mp3.Write(values));
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Metadata"),
            std::vector<std::string>{"Attempt to persist an attribute with non-ascii "
                                     "characters to ID3v1 tag ignored. Attribute was: Café"});
  Id3v1Fields v1 = Id3v1Of(path);
  // The title was refused for ID3v1 because of the accent and stays "Old", while the ID3v2 tag
  // takes it. The date is cut to its year, 2019, in the same write.
  EXPECT_EQ(v1.title, "Old");
  EXPECT_EQ(v1.artist, "New Artist");
  EXPECT_EQ(v1.album, "V1Album");
  EXPECT_EQ(v1.year, "2019");
  ASSERT_TRUE(mp3.Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Café"));
  EXPECT_FALSE(read.album.IsSet());  // not carried over from ID3v1

  for (const char* year : {"12345", "MMXIX"}) {
    // Clearing the log makes each year produce its own message, and fresh values keep the accented
    // title from being written again.
    log.Clear();
    values = MetadataValues();
    values.year = year;
    // A year that ID3v1 cannot hold does not make the write fail; only that field of the old tag
    // keeps its value.
    ASSERT_TRUE(mp3.Write(values));
    EXPECT_EQ(Id3v1Of(path).year, "2019") << year;
    EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                             "[Metadata] The provided year attribue cannot be converted to integer "
                             "ID3v1 tag, the update will be skipped."));
  }
}

TEST(Mp3FileTest, VersionsAndForeignFrames) {
  TempDir dir;
  {
    const std::string path = MakeMp3(dir, "v24.mp3");
    // A version 2.4 tag must stay 2.4, so the foreign frames can be expected back with their
    // original headers.
    PrependTag(path, TagWithForeignFrames(4));
    const std::string md5 = DecodedAudioMd5(path);
    MetadataValues values;
    values.beatgrid = SomeBeatgrid();
    ASSERT_TRUE(Mp3File(path).Write(values));
    EXPECT_EQ(TagVersion(path), 4);
    ExpectForeignFramesKept(path, 4);
    EXPECT_EQ(DecodedAudioMd5(path), md5);
    MetadataValues read;
    ASSERT_TRUE(Mp3File(path).Read(read));
    EXPECT_EQ(read.beatgrid, values.beatgrid);
    EXPECT_EQ(read.title, Optional<std::string>("Song"));
  }
  {
    const std::string path = MakeMp3(dir, "v23.mp3");
    PrependTag(path,
               TagWithForeignFrames(3, Frame(3, "RVAD", Hex("03 10 00 80 00 80 00 00 00 00"))));
    const std::string md5 = DecodedAudioMd5(path);
    MetadataValues values;
    values.beatgrid = SomeBeatgrid();
    ASSERT_TRUE(Mp3File(path).Write(values));
    EXPECT_EQ(TagVersion(path), 3);
    ExpectForeignFramesKept(path, 3);
    // The library drops an RVAD frame it read; the gain survives as the rewritten frame.
    const std::vector<Bytes> frames = FrameBytes(Id3v2Of(path));
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        Frame(3, "RVAD", Hex("03 10 00 80 00 80 00 00 00 00"))),
              frames.end());
    EXPECT_EQ(DecodedAudioMd5(path), md5);
  }
  {
    // ID3v2.2 becomes ID3v2.3; its RVA gain becomes an RVAD frame.
    const std::string path = MakeMp3(dir, "v22.mp3");
    // The expected gain fits the mean of the two 16-bit changes divided by 512, negative because
    // the flag byte marks neither as an increase: 0200 twice is 512, and 512 / 512 gives -1.0.
    PrependTag(path, TagOf(2, {Frame(2, "TT2", Text3("Old song")),
                               Frame(2, "RVA", Hex("00 10 02 00 02 00"))}));
    MetadataValues read;
    ASSERT_TRUE(Mp3File(path).Read(read));
    EXPECT_EQ(read.title, Optional<std::string>("Old song"));
    EXPECT_EQ(read.gainDb, Optional<double>(-1.0));
    ASSERT_TRUE(Mp3File(path).Write(OnlyBpm(120)));
    EXPECT_EQ(TagVersion(path), 3);
    // The title frame's ID grows from TT2 to TIT2 with the new version, and the gain follows in a
    // frame of its own although only the BPM was edited.
    EXPECT_EQ(FrameIds(path), (std::vector<std::string>{"TIT2", "TBPM", "GEOB", "RVAD"}));
    ASSERT_TRUE(Mp3File(path).Read(read));
    EXPECT_EQ(read.gainDb, Optional<double>(-1.0));
    EXPECT_EQ(read.title, Optional<std::string>("Old song"));
  }
}

TEST(Mp3FileTest, MissingAndReadOnlyFilesAreRefused) {
  TempDir dir;
  Mp3File missing(dir / "missing.mp3");
  MetadataValues values;
  EXPECT_FALSE(missing.Read(values));
  EXPECT_FALSE(missing.Write(OnlyBpm(1)));
  // A failed write must not leave a new file behind.
  EXPECT_FALSE(boost::filesystem::exists(dir / "missing.mp3"));

  const std::string path = MakeMp3(dir, "ro.mp3");
  const std::string before = ReadFile(path);
  // The folder is handed over as well, so the file's own read-only mode is what is left to refuse
  // the write. The attempt runs as the unprivileged user, since root is not bound by the mode.
  corvane::test::GiveToNobody(dir.str());
  corvane::test::GiveToNobody(path);
  boost::filesystem::permissions(path, boost::filesystem::owner_read);
  // The function returns 1 if the write went through, so status 0 means it was refused.
  EXPECT_EQ(
      corvane::test::RunUnprivileged([&path] { return Mp3File(path).Write(OnlyBpm(1)) ? 1 : 0; }),
      0);
  EXPECT_EQ(ReadFile(path), before);
}

// Two writers of one file (two plug-in instances on one song) never lose each other's fields.
TEST(Mp3FileTest, ConcurrentWritersKeepEachOthersFields) {
  TempDir dir;
  const std::string path = MakeMp3(dir, "shared.mp3");
  const std::string md5 = DecodedAudioMd5(path);
  constexpr int kWrites = 8;
  // One thread writes title and key, the other artist and label, so their fields never overlap.
  // Each write uses a new Mp3File, which leaves the file as the only thing they have in common.
  const auto writer = [&path](bool titles) {
    for (int i = 0; i < kWrites; ++i) {
      MetadataValues values;
      (titles ? values.title : values.artist) = std::to_string(i);
      (titles ? values.key : values.label) = "written";
      EXPECT_TRUE(Mp3File(path).Write(values));
    }
  };
  std::thread first(writer, true);
  std::thread second(writer, false);
  first.join();
  second.join();
  MetadataValues read;
  ASSERT_TRUE(Mp3File(path).Read(read));
  // Both counters must end at 7. A writer that saved a tag it had read before the other's last
  // write would bring back an older number or lose the field.
  EXPECT_EQ(read.title, Optional<std::string>(std::to_string(kWrites - 1)));
  EXPECT_EQ(read.artist, Optional<std::string>(std::to_string(kWrites - 1)));
  EXPECT_EQ(read.key, Optional<std::string>("written"));
  EXPECT_EQ(read.label, Optional<std::string>("written"));
  EXPECT_EQ(DecodedAudioMd5(path), md5);
}

// ---- AIFF ----

TEST(AiffFileTest, SavedAsId3v24WithTheGainConverted) {
  TempDir dir;
  const std::string path = MakeAiff(dir, "song.aiff");
  const std::string md5 = DecodedAudioMd5(path);
  AiffFile aiff(path);
  MetadataValues read;
  read.title = "kept";
  ASSERT_TRUE(aiff.Read(read));
  EXPECT_EQ(read, MetadataValues());  // an empty tag replaces the values

  MetadataValues values;
  values.title = "Title";
  ASSERT_TRUE(aiff.Write(values));
  // The file had no tag, so the serializer chose the version: 2.4 here, where MP3 and WAV files
  // get 2.3.
  EXPECT_EQ(TagVersion(path), 4);
  EXPECT_NE(MutagenView(path).find("TIT2=Title"), std::string::npos);
  EXPECT_EQ(DecodedAudioMd5(path), md5);

  const std::string rvad = MakeAiff(dir, "rvad.aiff");
  // The tag put in is version 2.3, so the write below has to convert it.
  AppendChunk(rvad, "ID3 ", TagWithForeignFrames(3, Frame(3, "RVAD", Hex("00 10 01 00 00 80"))));
  const std::string rvadMd5 = DecodedAudioMd5(rvad);
  ASSERT_TRUE(AiffFile(rvad).Read(read));
  // The two changes are 0100 and 0080, that is 256 and 128; their mean 192 over 512 is 0.375, and
  // it is negative because no increase flag is set.
  EXPECT_EQ(read.gainDb, Optional<double>(-0.375));
  values = MetadataValues();
  values.beatgrid = SomeBeatgrid();
  ASSERT_TRUE(AiffFile(rvad).Write(values));
  EXPECT_EQ(TagVersion(rvad), 4);
  const std::string view = MutagenView(rvad);
  // RVAD does not exist in ID3v2.4, so the gain has to move to an RVA2 frame and the old frame
  // must be gone.
  EXPECT_NE(view.find("RVA2:CorvaneGain\n"), std::string::npos) << view;
  EXPECT_EQ(view.find("RVAD"), std::string::npos) << view;
  // Sizes below 128 have the same bytes in plain and synch-safe form.
  ExpectForeignFramesKept(rvad, 4);  // small frames read the same in both layouts
  ASSERT_TRUE(AiffFile(rvad).Read(read));
  EXPECT_EQ(read.gainDb, Optional<double>(-0.375));
  EXPECT_EQ(read.beatgrid, values.beatgrid);
  EXPECT_EQ(DecodedAudioMd5(rvad), rvadMd5);
}

// ---- WAV ----

TEST(WavFileTest, InfoFieldsMoveIntoTheId3v2Tag) {
  TempDir dir;
  const std::string path = MakeInfoWav(dir, "info.wav",
                                       "-metadata title=Name -metadata artist=Who "
                                       "-metadata copyright=Mine");
  ASSERT_EQ(InfoList(path).first, (std::vector<std::string>{"IART", "ICOP", "INAM"}));
  const std::string md5 = DecodedAudioMd5(path);
  WavFile wav(path);
  MetadataValues read;
  ASSERT_TRUE(wav.Read(read));
  MetadataValues expected;
  expected.title = "Name";
  expected.artist = "Who";
  EXPECT_EQ(read, expected);

  ASSERT_TRUE(wav.Write(OnlyBpm(125)));
  EXPECT_EQ(TagVersion(path), 3);
  // Title and artist leave the INFO list once the new tag holds them; the unmapped entry must
  // stay, or its text would be lost.
  EXPECT_EQ(InfoList(path).first, std::vector<std::string>{"ICOP"});
  const std::string view = MutagenView(path);
  EXPECT_NE(view.find("TIT2=Name"), std::string::npos) << view;
  EXPECT_NE(view.find("TPE1=Who"), std::string::npos) << view;
  EXPECT_EQ(DecodedAudioMd5(path), md5);
  ASSERT_TRUE(wav.Read(read));
  EXPECT_EQ(read.title, Optional<std::string>("Name"));
  EXPECT_EQ(read.bpm, Optional<double>(125.0));
}

TEST(WavFileTest, WithAnId3v2ChunkTheInfoListIsLeftAlone) {
  TempDir dir;
  const std::string path = MakeInfoWav(dir, "both.wav", "-metadata title=Info");
  AppendChunk(path, "ID3 ", TagWithForeignFrames(3));
  // The list's raw bytes are kept so that the check after the write covers its texts and layout,
  // not only its IDs.
  const std::string info = InfoList(path).second;
  const std::string md5 = DecodedAudioMd5(path);
  WavFile wav(path);
  MetadataValues read;
  ASSERT_TRUE(wav.Read(read));
  // The INFO list says "Info", so "Song" shows that the ID3v2 chunk wins.
  EXPECT_EQ(read.title, Optional<std::string>("Song"));
  MetadataValues values;
  values.beatgrid = SomeBeatgrid();
  ASSERT_TRUE(wav.Write(values));
  EXPECT_EQ(InfoList(path).second, info);
  ExpectForeignFramesKept(path, 3);
  EXPECT_EQ(DecodedAudioMd5(path), md5);
  ASSERT_TRUE(wav.Read(read));
  EXPECT_EQ(read.beatgrid, values.beatgrid);
}

// The tag library takes any file for one of its kind; a file that is not audio of the kind is
// neither read nor written.
TEST(Id3v2FilesTest, FilesThatAreNotAudioAreRefusedAndKept) {
  TempDir dir;
  const std::string aiff = ReadFile(MakeAiff(dir, "source.aiff"));
  const std::string wav = ReadFile(SourceWav(dir));
  // The cases cover empty files, plain text, a sound file of the other kind under the wrong name,
  // and files cut inside their 12-byte header. The last is a bare ID3v2 header of size zero with
  // no audio behind it; its length 10 is given because the text contains zero bytes.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty.wav", ""},
      {"text.wav", "hello"},
      {"aiff.wav", aiff},
      {"cut.wav", wav.substr(0, 11)},
      {"empty.aiff", ""},
      {"wav.aiff", wav},
      {"cut.aiff", aiff.substr(0, 10)},
      {"text.mp3", std::string(5000, 'x')},
      {"empty.mp3", ""},
      {"id3only.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10)},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    WriteFile(path, c.content);
    std::unique_ptr<MetadataSerializer> serializer;
    const std::string name = c.name;
    if (name.find(".wav") != std::string::npos) {
      serializer = std::make_unique<WavFile>(path);
    } else if (name.find(".aiff") != std::string::npos) {
      serializer = std::make_unique<AiffFile>(path);
    } else {
      serializer = std::make_unique<Mp3File>(path);
    }
    LogCapture log;
    MetadataValues values;
    values.title = "kept";
    EXPECT_FALSE(serializer->Read(values)) << name;
    // A failed read must leave the caller's values as they were.
    EXPECT_EQ(values.title, Optional<std::string>("kept")) << name;
    EXPECT_FALSE(serializer->Write(values)) << name;
    EXPECT_EQ(ReadFile(path), c.content) << name;
    // One warning comes from the read and one from the write.
    EXPECT_EQ(log.Count(google::GLOG_WARNING, "Metadata"), 2) << name;
  }
  // No copy was left behind.
  int files = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
    // A leftover with a leading dot adds 100 and one with a plain name adds 1, so either kind
    // breaks the sum. Expected are the two source files and one file per case, 12 in all.
    files += entry.path().filename().string()[0] == '.' ? 100 : 1;
  }
  EXPECT_EQ(files, 2 + static_cast<int>(std::size(cases)));
}

// A copy whose tags changed passes; one cut short, or with changed audio, does not.
TEST(Id3v2FilesTest, CopyChecksCompareTheAudioAndTheChunks) {
  TempDir dir;
  const std::string mp3 = MakeMp3(dir, "a.mp3", "--id3v1-only --tt Title");
  const std::string wav = MakeInfoWav(dir, "a.wav", "-metadata title=Name");
  const std::string aiff = MakeAiff(dir, "a.aiff");
  const std::string copy = dir / "copy";
  const auto copyWith = [&copy](const std::string& bytes) { WriteFile(copy, bytes); };

  const std::string mp3Bytes = ReadFile(mp3);
  const Bytes tag = TagOf(4, {Frame(4, "TIT2", Text3("New"))});
  // The new tag goes in front of the complete old file, so the audio is the same but starts at
  // another offset.
  copyWith(std::string(tag.begin(), tag.end()) + mp3Bytes);
  EXPECT_TRUE(MpegAudioMatches(mp3, copy));
  copyWith(std::string(tag.begin(), tag.end()) + mp3Bytes.substr(0, mp3Bytes.size() - 128));
  EXPECT_TRUE(MpegAudioMatches(mp3, copy));  // without the ID3v1 tag
  // Removes just the last byte before the 128-byte ID3v1 tag and keeps the tag, so the check must
  // find the end of the audio and not merely see that a tag is there.
  copyWith(std::string(tag.begin(), tag.end()) + mp3Bytes.substr(0, mp3Bytes.size() - 129) +
           mp3Bytes.substr(mp3Bytes.size() - 128));
  EXPECT_FALSE(MpegAudioMatches(mp3, copy));
  copyWith(std::string(tag.begin(), tag.end()) + mp3Bytes.substr(0, mp3Bytes.size() / 2));
  EXPECT_FALSE(MpegAudioMatches(mp3, copy));

  for (const std::string& original : {wav, aiff}) {
    const std::string bytes = ReadFile(original);
    WriteFile(copy, bytes);
    // An added tag chunk also changes the outer size, and the check has to accept both.
    AppendChunk(copy, "ID3 ", TagOf(4, {Frame(4, "TIT2", Text3("New"))}));
    EXPECT_TRUE(RiffChunksMatch(original, copy)) << original;
    const std::string tagged = ReadFile(copy);
    // Even one byte missing at the end, inside the new tag chunk, must count as a cut file.
    copyWith(tagged.substr(0, tagged.size() - 1));
    EXPECT_FALSE(RiffChunksMatch(original, copy)) << original;
    copyWith(bytes.substr(0, bytes.size() - 100));
    EXPECT_FALSE(RiffChunksMatch(original, copy)) << original;
    std::string changed = bytes;
    // One flipped bit leaves the sizes right, so only a comparison of the content can catch it.
    changed[changed.size() - 50] ^= 1;
    copyWith(changed);
    EXPECT_FALSE(RiffChunksMatch(original, copy)) << original;
  }
  // The INFO list is a tag chunk: its loss or change is no damage.
  const std::string wavBytes = ReadFile(wav);
  // Rebuilds the file from its header and its chunks without the LIST, restoring pad bytes that
  // Chunks leaves out.
  std::string withoutInfo = wavBytes.substr(0, 12);
  for (const auto& [id, data] : Chunks(wav)) {
    if (id == "LIST") continue;
    withoutInfo += id + Size32Bytes(static_cast<std::uint32_t>(data.size()), false) + data +
                   (data.size() & 1 ? std::string(1, '\0') : "");
  }
  // The header was copied with the old total, so the outer size must be set again or the file
  // would look cut short.
  withoutInfo.replace(4, 4, Size32Bytes(static_cast<std::uint32_t>(withoutInfo.size() - 8), false));
  copyWith(withoutInfo);
  EXPECT_TRUE(RiffChunksMatch(wav, copy));
}

}  // namespace
}  // namespace corvane::metadata
