// A tag that is present on disk but does not read back whole (one bad size field) is reported and
// never rewritten: the write fails and the file stays byte for byte what it was.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "audio_fixtures.h"
#include "corvane/metadata/tags/aiff_file.h"
#include "corvane/metadata/tags/flac_file.h"
#include "corvane/metadata/tags/mp3_file.h"
#include "corvane/metadata/tags/ogg_file.h"
#include "corvane/metadata/tags/wav_file.h"
#include "mp3_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

using corvane::test::LogCapture;
using corvane::test::TempDir;

// The file goes in through standard input, so its name does not appear in the output and two
// results differ only if the content does.
std::string Sha256(const std::string& path) {
  return test::Capture("sha256sum < " + test::Quoted(path));
}

void Overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
  // Opening for both input and output keeps the existing content; an output-only stream would
  // truncate the file. The write then replaces bytes in place, and the file's length stays the
  // same as long as the range lies inside it.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Where the first occurrence of the bytes lies in the file.
std::size_t Find(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Gives npos when the bytes are absent, so callers check the result before they compute an
  // offset from it.
  return content.find(bytes);
}

void ExpectRefusedAndUntouched(MetadataSerializer& serializer, const std::string& path) {
  // The hash must be taken before the serializer is touched, and the log capture must start before
  // the read, since the read and the write are each expected to warn.
  const std::string before = Sha256(path);
  LogCapture log;
  MetadataValues read;
  EXPECT_FALSE(serializer.Read(read));
  MetadataValues edits;
  edits.title = "new title";
  EXPECT_FALSE(serializer.Write(edits));
  const auto warnings = log.Texts(google::GLOG_WARNING, "Metadata");
  // At least two warnings, one for the read and one for the write; the assertion also guards the
  // access to warnings[0].
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("are damaged and do not read back whole"), std::string::npos)
      << warnings[0];
  EXPECT_EQ(Sha256(path), before);
}

// Tags a fresh MP3 file with mutagen as ID3v2.4. The thirty user texts and the comment behind the
// first frames are what a rewrite from a partly parsed tag would lose.
std::string Id3v2Tagged(const std::string& folder) {
  const std::string path = test::MakeMp3File(folder, "song.mp3");
  test::Capture(
      "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, TIT2, TPE1, TALB, "
      "TXXX, COMM; t = ID3(); t.add(TIT2(encoding=3, text='Old title')); "
      "t.add(TPE1(encoding=3, text='Artist')); t.add(TALB(encoding=3, text='Album')); "
      "[t.add(TXXX(encoding=3, desc='field %d' % i, text='value')) for i in range(30)]; "
      "t.add(COMM(encoding=3, lang='eng', desc='', text='kept')); "
      "t.save(sys.argv[1], v2_version=4)\" " +
      test::Quoted(path));
  return path;
}

TEST(DamagedTags, AnId3v2TagWithABrokenFrameSizeIsNotRewritten) {
  TempDir dir;
  const std::string path = Id3v2Tagged(dir.str());
  // Reading the file while it is still whole proves that the later refusal comes from the damage
  // and not from the way the file was made.
  MetadataValues whole;
  ASSERT_TRUE(Mp3File(path).Read(whole));
  ASSERT_EQ(whole.title, Optional<std::string>("Old title"));
  // The first frame's size (synch-safe, after its four-byte ID) now runs past the tag's end.
  Overwrite(path, 10 + 4, std::string("\x7f\x7f\x7f\x7f", 4));
  Mp3File serializer(path);
  ExpectRefusedAndUntouched(serializer, path);
}

// The ID3v2 chunk of WAV and AIFF files, written by the serializer itself.
TEST(DamagedTags, AnId3v2ChunkWithABrokenFrameSizeIsNotRewritten) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<MetadataSerializer>(const std::string&)> open;
  } formats[] = {
      {"song.wav", [](const std::string& p) { return std::make_unique<WavFile>(p); }},
      {"song.aiff", [](const std::string& p) { return std::make_unique<AiffFile>(p); }},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string path = dir / format.name;
    ASSERT_EQ(corvane::test::Run("sox -n -r 44100 -c 2 -b 16 " + test::Quoted(path) +
                                 " synth 0.5 sine 440"),
              0);
    MetadataValues values;
    values.title = "Old title";
    values.artist = "Artist";
    values.album = "Album";
    values.comments = "kept";
    // Each step opens a new serializer, so what is read must come from the disk and not from an
    // object's memory.
    ASSERT_TRUE(format.open(path)->Write(values));
    MetadataValues whole;
    ASSERT_TRUE(format.open(path)->Read(whole));
    ASSERT_EQ(whole.title, Optional<std::string>("Old title"));
    // The tag's header: "ID3", its version (3 or 4) and revision 0.
    std::size_t tag = Find(path, std::string("ID3\x04\x00", 5));
    // The explicit length 5 keeps the zero revision byte in the search text, which a plain C
    // string would drop.
    if (tag == std::string::npos) tag = Find(path, std::string("ID3\x03\x00", 5));
    ASSERT_NE(tag, std::string::npos);
    // Past the ten-byte tag header and the four-byte frame ID lies the first frame's size. With 7F
    // in all four bytes it is 268435455 when read as synch-safe and larger still as a plain
    // number, so it overruns the small tag in either version.
    Overwrite(path, tag + 10 + 4, std::string("\x7f\x7f\x7f\x7f", 4));
    ExpectRefusedAndUntouched(*format.open(path), path);
  }
}

TEST(DamagedTags, AFlacCommentWithAHugeCountIsNotRewritten) {
  TempDir dir;
  std::string tags;
  // Twenty extra fields give the comment block content that a rewrite after a failed parse would
  // drop.
  for (int i = 0; i < 20; ++i) tags += " --tag=FIELD" + std::to_string(i) + "=value";
  const std::string path = test::MakeFlacFile(dir.str(), "song.flac", "--tag=TITLE=Old" + tags);
  MetadataValues whole;
  ASSERT_TRUE(FlacFile(path).Read(whole));
  ASSERT_EQ(whole.title, Optional<std::string>("Old"));
  // The count follows the vendor text, which names the encoder.
  const std::size_t vendor = Find(path, "reference libFLAC");
  ASSERT_NE(vendor, std::string::npos);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(vendor - 4));
  unsigned char length[4];
  in.read(reinterpret_cast<char*>(length), 4);
  // With length bytes 20 00 00 00 the count lies 32 bytes after the start of the vendor text.
  // Setting it to FF FF FF FF claims over four billion fields.
  const std::size_t count =
      vendor + (length[0] | length[1] << 8 | length[2] << 16 | length[3] << 24);
  Overwrite(path, count, std::string("\xff\xff\xff\xff", 4));
  FlacFile serializer(path);
  ExpectRefusedAndUntouched(serializer, path);
}

TEST(DamagedTags, AnOggCommentWithAHugeCountIsNotRewritten) {
  // The script finds the comment packet by its start, byte 3 and "vorbis", and skips those 7 bytes
  // to reach the vendor length. The count follows the vendor text. It then searches backwards for
  // the page's "OggS" and sets the checksum field to zero before computing the new checksum,
  // because an Ogg page checksum is defined over the page with that field zeroed.
  TempDir dir;
  std::string tags;
  for (int i = 0; i < 20; ++i) tags += " -c FIELD" + std::to_string(i) + "=value";
  const std::string path = test::MakeOggFile(dir.str(), "song.ogg", "-c TITLE=Old" + tags);
  MetadataValues whole;
  ASSERT_TRUE(OggFile(path).Read(whole));
  ASSERT_EQ(whole.title, Optional<std::string>("Old"));
  // The count follows the vendor text of the comment header packet; the page's checksum is made
  // right again, so that only the count is wrong.
  corvane::test::WriteFile(dir / "break_count.py", R"(import struct, sys
def crc(data):
    value = 0
    for byte in data:
        value ^= byte << 24
        for _ in range(8):
            value = ((value << 1) ^ 0x04C11DB7 if value & 0x80000000 else value << 1) & 0xFFFFFFFF
    return value
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'\x03vorbis') + 7
vendor = struct.unpack('<I', data[at:at + 4])[0]
data[at + 4 + vendor:at + 8 + vendor] = b'\xff' * 4
page = data.rfind(b'OggS', 0, at)
segments = data[page + 26]
length = 27 + segments + sum(data[page + 27:page + 27 + segments])
data[page + 22:page + 26] = bytes(4)
data[page + 22:page + 26] = struct.pack('<I', crc(data[page:page + length]))
open(sys.argv[1], 'wb').write(data)
)");
  // A script that failed would leave the file whole and the test would then check nothing, hence
  // the assertion on its exit status.
  ASSERT_EQ(corvane::test::Run("/usr/bin/python3 " + test::Quoted(dir / "break_count.py") + " " +
                               test::Quoted(path)),
            0);
  OggFile serializer(path);
  ExpectRefusedAndUntouched(serializer, path);
}

}  // namespace
}  // namespace corvane::metadata
