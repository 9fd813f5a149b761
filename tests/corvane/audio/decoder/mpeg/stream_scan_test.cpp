// The whole-file scan on files made by lame, checked against ffprobe, and on damaged and unusual
// files.

#include "corvane/audio/decoder/mpeg/stream_scan.h"

#include <gtest/gtest.h>

#include <memory>

#include "corvane/audio/decoder/mpeg/header_word.h"
#include "mpeg_fixtures.h"

namespace corvane::audio::mp3 {
namespace {

using test::Ffprobe;
using test::Lame;
using test::MakeWav;
using test::RandomBytes;
using test::ReadBytes;
using test::WriteBytes;

// The stream is local and gone when this returns, so callers rely on the scan holding its results
// by itself.
StreamScan ScanFile(const std::string& path) {
  Mp3FileStream stream(path);
  StreamScan scan;
  scan.Scan(stream);
  return scan;
}

StreamScan ScanBytes(const std::vector<std::uint8_t>& bytes) {
  Mp3MemoryStream stream(bytes.data(), bytes.size());
  StreamScan scan;
  scan.Scan(stream);
  return scan;
}

class StreamScanTest : public ::testing::Test {
 protected:
  // Runs once before the first test: encoding is slow, so the tests share one WAV and one MP3.
  // They must treat both files as read-only and damage copies in memory, or later tests would
  // start from a changed base.
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    stereo44_ = MakeWav(*dir_, "s44.wav", 44100, 2, 2.0);
    // A plain constant-rate file without info frame, the base of the damaged files.
    plain_ = Lame(*dir_, stereo44_, "-t -b 128", "plain.mp3");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static corvane::test::TempDir* dir_;
  static std::string stereo44_;
  static std::string plain_;
};

corvane::test::TempDir* StreamScanTest::dir_ = nullptr;
std::string StreamScanTest::stereo44_;
std::string StreamScanTest::plain_;

// Encodes a WAV for every case and compares the scan with what ffprobe reports of the same file.
// Rates, channel counts and frame counts come from the probe and not from the table, since lame
// may choose an output rate other than the input's.
TEST_F(StreamScanTest, LameFilesMatchFfprobe) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    const char* args;
    // False means an info frame must be absent. True is not enforced, because lame may leave it
    // out.
    bool infoFrame;
  };
  const Case cases[] = {
      {"cbr44", 44100, 2, "-b 128", true},        {"cbr44_no_info", 44100, 2, "-t -b 128", false},
      {"vbr44", 44100, 2, "-V 2", true},          {"abr44", 44100, 2, "--abr 112", true},
      {"mono44", 44100, 1, "-m m -b 96", true},   {"cbr48", 48000, 2, "-b 192", true},
      {"vbr48_mono", 48000, 1, "-V 4", true},     {"cbr32", 32000, 2, "-b 96", true},
      {"abr32_mono", 32000, 1, "--abr 64", true}, {"cbr24", 24000, 2, "-b 64", true},
      {"vbr22", 22050, 2, "-V 5", true},          {"mono22", 22050, 1, "-b 32", true},
      {"abr16", 16000, 2, "--abr 48", true},      {"mono16", 16000, 1, "-t -b 24", false},
      {"crc44", 44100, 2, "-p -b 160", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = MakeWav(*dir_, std::string(c.name) + ".wav", c.rate, c.channels, 1.5);
    const std::string mp3 = Lame(*dir_, wav, c.args, std::string(c.name) + ".mp3");
    ASSERT_FALSE(mp3.empty());
    const auto probe = Ffprobe(*dir_, mp3);
    ASSERT_GT(probe.frames, 0);

    const StreamScan scan = ScanFile(mp3);
    // lame writes no info frame when frames are too small to hold it: ffprobe's first frame then
    // lies at the start.
    const bool infoFrame = probe.firstFrameOffset > 0;
    if (!c.infoFrame) {
      EXPECT_FALSE(infoFrame);
    }
    // The scan counts the info frame as an ordinary frame and ffprobe does not: with 58 packets
    // behind an info frame, the scan must report 59.
    const int expectedFrames = probe.frames + (infoFrame ? 1 : 0);
    // Layer III holds 1152 samples per channel in an MPEG-1 frame (32 kHz and up) and 576 in an
    // MPEG-2 frame. A 24 kHz file of 60 frames is therefore 60 * 576 = 34560 sample frames long.
    const int samplesPerFrame = probe.sampleRate >= 32000 ? 1152 : 576;
    EXPECT_EQ(scan.NumFrames(), expectedFrames);
    EXPECT_EQ(scan.LengthInFrames(), std::int64_t{expectedFrames} * samplesPerFrame);
    EXPECT_EQ(scan.SamplesPerFrame(), samplesPerFrame);
    EXPECT_EQ(scan.SampleRate(), probe.sampleRate);
    EXPECT_EQ(scan.Channels(), probe.channels);
    EXPECT_EQ(scan.Layer(), 3);
    // The version follows the header's low version bit: 1 for MPEG-1, 0 for MPEG-2.
    EXPECT_EQ(scan.Version(), probe.sampleRate >= 32000 ? 1 : 0);
    // Mode 3 is the header's code for a single channel; the other three modes all carry two.
    EXPECT_EQ(scan.Mode() == 3, probe.channels == 1);
    EXPECT_EQ(scan.AudioStart(), 0);
    ASSERT_FALSE(scan.FrameOffsets().empty());
    EXPECT_EQ(scan.FrameOffsets().front(), 0);
    // In bits per second. This is a loose floor that catches a zero or a value in kilobits, not a
    // check of the exact average.
    EXPECT_GT(scan.AverageBitRate(), 8000.0);
  }
}

// Puts bytes into a copy of the plain file: before it, after it, between frames, or instead of
// its end.
TEST_F(StreamScanTest, DamagedAndUnusualFiles) {
  const auto plain = ReadBytes(plain_);
  const StreamScan clean = ScanBytes(plain);
  // The cases below insert at frames 20 to 30 and patch frames 40 and 41, so those must exist. Two
  // seconds at 44100 Hz give about 88200 / 1152 = 76 frames.
  ASSERT_GT(clean.NumFrames(), 50);
  // A reference into `clean`, which both lambdas use: `clean` has to stay alive and unchanged
  // until the cases are built.
  const auto& offsets = clean.FrameOffsets();
  const std::int64_t frames = clean.NumFrames();

  // The bytes of the plain file with `insert` put in front of frame `frame`.
  const auto insertAt = [&](int frame, const std::vector<std::uint8_t>& insert) {
    // Frame 0 yields an empty first part, so the inserted bytes then lead the file.
    std::vector<std::uint8_t> bytes(plain.begin(), plain.begin() + offsets[frame]);
    bytes.insert(bytes.end(), insert.begin(), insert.end());
    bytes.insert(bytes.end(), plain.begin() + offsets[frame], plain.end());
    return bytes;
  };
  // The plain file with the header of every frame from `first` on changed by `change`.
  const auto patchHeaders = [&](int first, int last, std::uint32_t clear, std::uint32_t set) {
    // Both ends of the range are included. The length does not change, so the offsets of the plain
    // file stay valid for the copy.
    auto bytes = plain;
    for (int f = first; f <= last; ++f) {
      std::uint32_t word = BigEndianWord(&bytes[offsets[f]]);
      // Clearing before setting lets a field take any value: with 0xf000 for both masks,
      // 0xfffb9000 becomes 0xfffbf000, and with a zero `set` it becomes 0xfffb0000.
      word = (word & ~clear) | set;
      for (int i = 0; i < 4; ++i)
        bytes[offsets[f] + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
    }
    return bytes;
  };
  // An ID3v1 tag is 128 bytes long and begins with these three letters; the content of its fields
  // plays no part here.
  std::vector<std::uint8_t> id3v1 = {'T', 'A', 'G'};
  id3v1.resize(128, ' ');
  // A real header whose frame is cut short by the next real frame: a sync inside the junk.
  std::vector<std::uint8_t> fakeHeader(plain.begin(), plain.begin() + 100);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Expected MPEG frame count and expected offset of the audio start.
    std::int64_t frames;
    std::int64_t audioStart;
  };
  const auto tag3 = test::MakeId3v2Tag(3, 500 * 1024, false);
  const auto tag4 = test::MakeId3v2Tag(4, 20000, true);
  std::vector<Case> cases;
  {
    auto bytes = tag3;
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    cases.push_back(
        {"id3v2.3 with a 500 KB picture", bytes, frames, static_cast<std::int64_t>(tag3.size())});
  }
  {
    auto bytes = tag4;
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    cases.push_back(
        {"id3v2.4 with a footer", bytes, frames, static_cast<std::int64_t>(tag4.size())});
  }
  {
    // The audio starts after the first tag; frames are sought after the second.
    auto bytes = tag4;
    const auto big = test::MakeId3v2Tag(3, 2 << 20, false);
    bytes.insert(bytes.end(), big.begin(), big.end());
    bytes.insert(bytes.end(), tag3.begin(), tag3.end());
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    cases.push_back({"three id3v2 tags, one with a 2 MB picture", bytes, frames,
                     static_cast<std::int64_t>(tag4.size())});
  }
  {
    auto bytes = plain;
    bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
    cases.push_back({"trailing id3v1", bytes, frames, 0});
  }
  // Songs of one or two frames: nothing follows to confirm their first header but the tag.
  for (int count : {1, 2}) {
    // The offset of frame `count` is also the end of the frame before it, so this prefix holds
    // exactly `count` whole frames.
    std::vector<std::uint8_t> bytes(plain.begin(), plain.begin() + offsets[count]);
    cases.push_back({"a short song alone", bytes, count, 0});
    // The case pushed before holds its own copy, so the same buffer can grow from the bare song to
    // the fully tagged one.
    bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
    cases.push_back({"a short song with a trailing id3v1", bytes, count, 0});
    bytes.insert(bytes.begin(), tag4.begin(), tag4.end());
    cases.push_back({"a short song with id3v2 and id3v1 tags", bytes, count,
                     static_cast<std::int64_t>(tag4.size())});
  }
  // The lengths run from less than a four-byte header, through about one frame (144 * 128000 /
  // 44100 is 417 and a fraction), to more than two frames. The length also seeds the random bytes,
  // so a failure repeats.
  for (std::size_t junk : {1, 2, 3, 4, 17, 100, 417, 1000}) {
    cases.push_back(
        {"random junk between frames", insertAt(20, RandomBytes(junk, junk)), frames, 0});
    cases.push_back(
        {"zero junk between frames", insertAt(30, std::vector<std::uint8_t>(junk, 0)), frames, 0});
  }
  // The 100 bytes are less than the 417 the header announces. Trusting that header would jump into
  // the middle of the real frame 25 and lose it, yet the full count is expected.
  cases.push_back({"a header without its frame in the junk", insertAt(25, fakeHeader), frames, 0});
  cases.push_back({"junk before the first frame", insertAt(0, RandomBytes(300, 5)), frames, 0});
  // Even one missing byte makes the last frame incomplete, and an incomplete frame is not counted.
  for (std::size_t cut : {1, 2, 4, 100}) {
    cases.push_back({"last frame cut short",
                     std::vector<std::uint8_t>(plain.begin(), plain.end() - cut), frames - 1, 0});
  }
  // Refused header fields in every frame, and in one frame only (that frame is passed over).
  cases.push_back({"bit-rate index 15", patchHeaders(0, frames - 1, 0xf000, 0xf000), 0, 0});
  cases.push_back({"bit-rate index 0 (free format)", patchHeaders(0, frames - 1, 0xf000, 0), 0, 0});
  cases.push_back({"sample-rate index 3", patchHeaders(0, frames - 1, 0x0c00, 0x0c00), 0, 0});
  cases.push_back({"emphasis 2", patchHeaders(0, frames - 1, 0x3, 0x2), 0, 0});
  cases.push_back({"MPEG-2.5 version bits", patchHeaders(0, frames - 1, 0x00180000, 0), 0, 0});
  // The frames on both sides must still be found, so one bad header costs exactly one frame and
  // does not end the scan.
  cases.push_back(
      {"one frame with bit-rate index 15", patchHeaders(40, 40, 0xf000, 0xf000), frames - 1, 0});
  cases.push_back({"one frame with emphasis 2", patchHeaders(41, 41, 0x3, 0x2), frames - 1, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamScan scan = ScanBytes(c.bytes);
    EXPECT_EQ(scan.NumFrames(), c.frames);
    EXPECT_EQ(scan.LengthInFrames(), c.frames * (c.frames == 0 ? 0 : 1152));
    EXPECT_EQ(scan.AudioStart(), c.audioStart);
    // When no frame is accepted, the format must stay zero and not keep values from a refused
    // header.
    if (c.frames == 0) {
      EXPECT_EQ(scan.SampleRate(), 0);
      EXPECT_EQ(scan.Channels(), 0);
      EXPECT_EQ(scan.Layer(), 0);
    } else {
      EXPECT_EQ(scan.SampleRate(), 44100);
      EXPECT_EQ(scan.Channels(), 2);
    }
  }
}

// Real encoder output in the two forms that the patched headers above only imitate: MPEG-2.5 at
// 11.025 kHz and free format.
TEST_F(StreamScanTest, EncoderModesThatAreRefused) {
  const std::string wav11 = MakeWav(*dir_, "s11.wav", 11025, 2, 1.0);
  const std::string mpeg25 = Lame(*dir_, wav11, "--resample 11.025 -b 32", "mpeg25.mp3");
  const std::string free = Lame(*dir_, stereo44_, "--freeformat -b 200", "free.mp3");
  for (const std::string& path : {mpeg25, free}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    // Makes sure lame wrote real audio; an almost empty file would also scan to zero frames and
    // prove nothing.
    ASSERT_GT(ReadBytes(path).size(), 2000u);
    const StreamScan scan = ScanFile(path);
    EXPECT_EQ(scan.NumFrames(), 0);
    EXPECT_EQ(scan.LengthInFrames(), 0);
    EXPECT_EQ(scan.SampleRate(), 0);
  }
}

TEST_F(StreamScanTest, FilesThatAreNoMpegAudioHaveNoFrames) {
  const std::string jpeg = *dir_ / "picture.jpg";
  ASSERT_EQ(corvane::test::Run("ffmpeg -v quiet -y -f lavfi -i testsrc=size=640x480 -frames:v 1 '" +
                               jpeg + "'"),
            0);
  std::vector<std::uint8_t> text;
  for (int i = 0; i < 20000; ++i) {
    const char* line = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    // The line is 56 characters with its newline, so the terminating null stays out. 20000 copies
    // make 1120000 bytes, a little over a mebibyte.
    text.insert(text.end(), line, line + 56);
  }
  const std::string loudWav = *dir_ / "loud.wav";
  ASSERT_EQ(corvane::test::Run("sox -R -D -n -r 44100 -c 2 -b 16 '" + loudWav +
                               "' synth 3 whitenoise vol 0.9 2>/dev/null"),
            0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // In random bytes about one position in 2048 starts with the eleven set bits of a frame sync,
  // some 500 in a mebibyte. A sync or a plausible header alone must therefore not be enough to
  // count a frame.
  const Case cases[] = {
      {"a WAV", ReadBytes(stereo44_)},
      {"a loud noise WAV", ReadBytes(loudWav)},
      {"a JPEG", ReadBytes(jpeg)},
      {"random bytes", RandomBytes(3 << 20, 1)},
      {"other random bytes", RandomBytes(1 << 20, 2)},
      {"text", text},
      {"an ID3v2 tag alone", test::MakeId3v2Tag(3, 100000, false)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unreadable input would come back empty and pass the checks below for the wrong reason, so
    // just the last case may be empty. The std::string makes this a comparison of text and not of
    // pointers.
    ASSERT_TRUE(c.name == std::string("nothing") || !c.bytes.empty());
    const StreamScan scan = ScanBytes(c.bytes);
    EXPECT_EQ(scan.NumFrames(), 0);
    EXPECT_EQ(scan.LengthInFrames(), 0);
    EXPECT_EQ(scan.SampleRate(), 0);
  }
}

// A stream that counts the bytes read from it.
class CountingStream final : public Mp3Stream {
 public:
  explicit CountingStream(const std::vector<std::uint8_t>& bytes)
      : inner_(bytes.data(), bytes.size()) {}
  bool IsOpen() const override { return true; }
  std::int64_t GetLength() override { return inner_.GetLength(); }
  std::int64_t Tell() override { return inner_.Tell(); }
  // Seeking and skipping are passed on without counting, so jumping over data costs nothing in the
  // total.
  bool Seek(std::int64_t offset) override { return inner_.Seek(offset); }
  bool Skip(std::int64_t distance) override { return inner_.Skip(distance); }
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t count) override {
    const std::size_t items = inner_.Read(buffer, itemSize, count);
    // Counts what was delivered and not what was asked for, so a short read at the end adds just
    // its whole items.
    bytesRead += items * itemSize;
    return items;
  }
  std::size_t bytesRead = 0;

 private:
  Mp3MemoryStream inner_;
};

// Checks the give-up limit from both sides: how much is read when no frame ever comes, and what
// happens to frames found before the limit is reached.
TEST_F(StreamScanTest, GivesUpAfterAMebibyteWithoutAFrame) {
  const auto noise = RandomBytes(24 << 20, 3);
  CountingStream stream(noise);
  StreamScan scan;
  scan.Scan(stream);
  EXPECT_EQ(scan.NumFrames(), 0);
  // The bound is 1048576 + 262144 = 1310720 bytes out of the 25165824 offered. The extra 256 KiB
  // leaves room for reading ahead in blocks, while a scan of the whole file would fail clearly.
  EXPECT_LT(stream.bytesRead, std::size_t{(1 << 20) + 4 * 65536});

  // Frames found before a long run of garbage are kept; the garbage ends the stream.
  auto bytes = ReadBytes(plain_);
  const std::int64_t frames = ScanBytes(bytes).NumFrames();
  // Two mebibytes exceed the limit, so the second copy of the song behind them must stay unseen; a
  // scan that went on would report twice as many frames.
  bytes.insert(bytes.end(), noise.begin(), noise.begin() + (2 << 20));
  const auto tail = ReadBytes(plain_);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  EXPECT_EQ(ScanBytes(bytes).NumFrames(), frames);
}

// The size is four bytes of seven bits each, so 0x02 0x01 is 2 * 128 + 1 = 257. The ten-byte
// header is added, and ten more for a footer when version 4 sets flag 0x10.
TEST(Id3v2TagEndTest, SizeAndFooter) {
  struct Case {
    std::uint8_t bytes[10];
    // Offset just past the tag, or 0 when the bytes do not begin with an ID3v2 header.
    std::int64_t end;
  };
  const Case cases[] = {
      {{'I', 'D', '3', 3, 0, 0x00, 0, 0, 0x02, 0x01}, 257 + 10},
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01}, 257 + 20},
      {{'I', 'D', '3', 2, 0, 0x10, 0, 0, 0x02, 0x01}, 257 + 10},  // no footer before 2.3
      {{'I', 'D', '3', 3, 0, 0x00, 0x7f, 0x7f, 0x7f, 0x7f}, 0x0fffffff + 10},
      {{'I', 'D', '3', 3, 0, 0x00, 0xff, 0x80, 0x80, 0x80}, 0x0fe00000 + 10},  // high bits ignored
      {{'T', 'A', 'G', 3, 0, 0x00, 0, 0, 0x02, 0x01}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamScan::Id3v2TagEnd(c.bytes), c.end);
}

}  // namespace
}  // namespace corvane::audio::mp3
