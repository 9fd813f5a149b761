// Header words, the frame reader's bit reads on real frames, its bounds, the CRC-16 of protected
// frames, and frames beyond 4 GiB.

#include "corvane/audio/decoder/mpeg/frame_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "corvane/audio/decoder/mpeg/stream_scan.h"
#include "mpeg_fixtures.h"

namespace corvane::audio::mp3 {
namespace {

using test::Lame;
using test::MakeWav;
using test::ReadBytes;

// Bit `index` (0 = most significant of the first byte) of bytes.
std::uint32_t NaiveBits(const std::vector<std::uint8_t>& bytes, std::size_t first, int count) {
  // Picks one bit at a time and shares no code with the reader it checks. From bytes 01 80, four
  // bits starting at bit 6 are 0, 1, 1, 0, which gives 6. A count above 32 would push the first
  // bits out of the result.
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t bit = first + static_cast<std::size_t>(i);
    value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return value;
}

TEST(HeaderWordTest, EveryAcceptedHeaderFitsTheFrameBuffer) {
  int accepted = 0;
  int largest = 0;
  // Walks through all words whose top 11 bits are set, 32 * 65536 of them, so the limits below
  // hold for each header the check accepts in that range.
  for (std::uint32_t high = 0xffe0; high <= 0xffff; ++high) {
    for (std::uint32_t low = 0; low <= 0xffff; ++low) {
      const std::uint32_t word = (high << 16) | low;
      if (!IsValidHeaderWord(word)) continue;
      ++accepted;
      largest = std::max(largest, HeaderFrameSize(word));
      // 24 bytes is reached by MPEG-2 Layer III at 8 kbit/s and 24 kHz: 72 * 8000 / 24000.
      ASSERT_GE(HeaderFrameSize(word), 24);
    }
  }
  EXPECT_GT(accepted, 0);
  // Equality keeps the constant tight: it may be neither too small for a legal frame nor larger
  // than needed. The next check adds the 4 header bytes, which are not part of the body buffer.
  EXPECT_EQ(largest, kMaxFrameBytes);
  EXPECT_LE(kMaxFrameBytes, FrameReader::kBodyBytes + 4);
}

TEST(HeaderWordTest, FieldsAndSizes) {
  struct Case {
    std::uint32_t word;
    bool valid;
    int layer;
    int version;
    int bitRate;
    int sampleRate;
    int frameSize;
  };
  const Case cases[] = {
      {0xfffb9064, true, 3, 1, 128000, 44100, 417},  // MPEG-1 Layer III 128 kbit/s
      {0xfffb9264, true, 3, 1, 128000, 44100, 418},  // with padding
      {0xfffbe0c4, true, 3, 1, 320000, 44100, 1044},
      {0xfff38464, true, 3, 0, 64000, 24000, 192},    // MPEG-2 Layer III: half the size
      {0xfffde004, true, 2, 1, 384000, 44100, 1253},  // MPEG-1 Layer II 384 kbit/s
      {0xfffde804, true, 2, 1, 384000, 32000, 1728},
      {0xfffdea04, true, 2, 1, 384000, 32000, 1729},  // the longest legal frame
      {0xffffe004, true, 1, 1, 448000, 44100, 484},   // Layer I: 4-byte slots
      {0xfff5e004, true, 2, 0, 160000, 22050, 1044},
      {0xffe3e004, false, 0, 0, 0, 0, 0},  // MPEG-2.5
      {0xfffbf064, false, 0, 0, 0, 0, 0},  // bit-rate index 15
      {0xfffb0064, false, 0, 0, 0, 0, 0},  // free format
      {0xfffb9c64, false, 0, 0, 0, 0, 0},  // sample-rate index 3
      {0xfffb9066, false, 0, 0, 0, 0, 0},  // emphasis 2
      {0xfff99064, false, 0, 0, 0, 0, 0},  // layer bits 00
      {0x7ffb9064, false, 0, 0, 0, 0, 0},  // no sync
  };
  for (const Case& c : cases) {
    // The trace prints the word in decimal, so 0xfffb9064 shows up as 4294676580.
    SCOPED_TRACE(c.word);
    ASSERT_EQ(IsValidHeaderWord(c.word), c.valid);
    // The zeros in the rejected rows are fillers; the field functions are called for valid words
    // only.
    if (!c.valid) continue;
    EXPECT_EQ(HeaderLayer(c.word), c.layer);
    EXPECT_EQ(HeaderVersion(c.word), c.version);
    EXPECT_EQ(HeaderBitRate(c.word), c.bitRate);
    EXPECT_EQ(HeaderSampleRate(c.word), c.sampleRate);
    EXPECT_EQ(HeaderFrameSize(c.word), c.frameSize);
  }
}

// The encoded files are made once and only read by the tests, each of which opens its own stream
// and reader.
class FrameReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    const std::string stereo = MakeWav(*dir_, "s.wav", 44100, 2, 1.0);
    const std::string mono = MakeWav(*dir_, "m.wav", 22050, 1, 1.0);
    // The -p option adds the CRC, and -t keeps the info tag out, so the file starts with an audio
    // frame. The mono source at 22050 Hz yields MPEG-2 frames, whose side information has another
    // size than that of the stereo file.
    protected_ = Lame(*dir_, stereo, "-t -p -b 128", "crc.mp3");
    protectedMono_ = Lame(*dir_, mono, "-t -p -b 32", "crc_mono.mp3");
    plain_ = Lame(*dir_, stereo, "-t -b 192", "plain.mp3");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static corvane::test::TempDir* dir_;
  static std::string protected_;
  static std::string protectedMono_;
  static std::string plain_;
};

corvane::test::TempDir* FrameReaderTest::dir_ = nullptr;
std::string FrameReaderTest::protected_;
std::string FrameReaderTest::protectedMono_;
std::string FrameReaderTest::plain_;

TEST_F(FrameReaderTest, BitReadsFollowTheFileBytes) {
  // The raw file serves as the expected value for the reader's bits.
  const auto bytes = ReadBytes(plain_);
  Mp3FileStream stream(plain_);
  StreamScan scan;
  scan.Scan(stream);
  ASSERT_GT(scan.NumFrames(), 10);
  FrameReader reader(stream);
  FrameHeader header;
  // A fixed seed repeats the same read widths in each run, so a failure can be reproduced.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> width(1, 16);
  for (std::int64_t frame = 0; frame < scan.NumFrames(); ++frame) {
    SCOPED_TRACE(frame);
    // Offset 0 places the first read; -1 goes on with the frame after the one just read.
    ASSERT_TRUE(header.ReadFrame(reader, frame == 0 ? 0 : -1));
    const std::int64_t offset = scan.FrameOffsets()[frame];
    ASSERT_EQ(reader.LastHeaderOffset(), offset);
    EXPECT_EQ(header.layer, 3);
    EXPECT_EQ(header.bodySize, header.frameSize - 4);
    // 32 bytes is the side information of an MPEG-1 stereo frame; this file has no CRC to
    // subtract.
    EXPECT_EQ(header.mainDataSize, header.frameSize - 4 - 32);
    // The body starts after the 4 header bytes, so its bit 0 is bit (offset + 4) * 8 of the file.
    std::size_t bit = static_cast<std::size_t>(offset + 4) * 8;
    // Widths go up to 16, so this condition keeps each read inside the body. Up to 15 bits stay
    // unread, and the next ReadFrame has to find its header all the same.
    while (reader.BitPosition() + 16 <= reader.BodyBits()) {
      const int n = width(random);
      ASSERT_EQ(reader.GetBits(n), NaiveBits(bytes, bit, n));
      bit += static_cast<std::size_t>(n);
    }
    EXPECT_FALSE(reader.Overrun());
  }
  // After the last scanned frame there is nothing more to read.
  EXPECT_FALSE(header.ReadFrame(reader, -1));
}

TEST_F(FrameReaderTest, ReadsPastTheBodyGiveZeroAndMarkTheFrame) {
  Mp3FileStream stream(plain_);
  FrameReader reader(stream);
  FrameHeader header;
  ASSERT_TRUE(header.ReadFrame(reader, 0));
  const int bits = reader.BodyBits();
  while (reader.BitPosition() + 7 <= bits) reader.GetBits(7);
  // The loop leaves 0 to 6 bits, so a 16-bit read is sure to cross the end. A body of 622 bytes
  // has 4976 bits: 710 reads take 4970 and 6 remain.
  const int left = bits - reader.BitPosition();
  EXPECT_FALSE(reader.Overrun());
  // The whole read gives zero, even if some of the bits left over were set.
  EXPECT_EQ(reader.GetBits(16), 0u);
  EXPECT_TRUE(reader.Overrun());
  // The position stops at the end of the body and does not move on by the 16 bits asked for.
  EXPECT_EQ(reader.BitPosition(), bits);
  EXPECT_EQ(reader.GetBits(1), 0u);
  EXPECT_GE(left, 0);
  // The next frame starts clean.
  ASSERT_TRUE(header.ReadFrame(reader, -1));
  // The overrun mark belongs to one frame; reading the next clears it and sets the position back
  // to 0.
  EXPECT_FALSE(reader.Overrun());
  EXPECT_EQ(reader.BitPosition(), 0);
}

// lame -p protects the header's low 16 bits and the side information of every frame.
TEST_F(FrameReaderTest, CrcOfProtectedFramesMatches) {
  // The two files cover two versions and channel counts, and so two side information sizes.
  for (const std::string& path : {protected_, protectedMono_}) {
    SCOPED_TRACE(path);
    Mp3FileStream stream(path);
    StreamScan scan;
    scan.Scan(stream);
    ASSERT_GT(scan.NumFrames(), 10);
    FrameReader reader(stream);
    FrameHeader header;
    for (std::int64_t frame = 0; frame < scan.NumFrames(); ++frame) {
      ASSERT_TRUE(header.ReadFrame(reader, frame == 0 ? 0 : -1));
      ASSERT_TRUE(header.HasCrc());
      ASSERT_NE(header.Crc(), nullptr);
      Crc16 crc;
      // The header bits must go in before the side information, since a CRC depends on order. The
      // upper 16 header bits and the stored CRC word stay out.
      crc.AddBits(header.word & 0xffffu, 16);
      // Each frame's running CRC starts afresh, although nothing checked the previous one.
      EXPECT_EQ(header.Crc()->Value(), crc.Value());
      for (int byte = 0; byte < SideInfoSize(header.version, header.mode); ++byte) {
        crc.AddBits(reader.GetBits(8), 8);
      }
      EXPECT_EQ(crc.Value(), header.crcWord) << "frame " << frame;
      // The stored CRC takes 2 bytes from the main data: a 417-byte stereo frame keeps 417 - 4 - 2
      // - 32 = 379.
      EXPECT_EQ(header.mainDataSize,
                header.frameSize - 4 - 2 - SideInfoSize(header.version, header.mode));
    }
  }
  // An unprotected frame has no CRC.
  Mp3FileStream stream(plain_);
  FrameReader reader(stream);
  FrameHeader header;
  ASSERT_TRUE(header.ReadFrame(reader, 0));
  EXPECT_FALSE(header.HasCrc());
  EXPECT_EQ(header.Crc(), nullptr);
}

TEST(Crc16Test, KnownValues) {
  // CRC-16/CMS (poly 0x8005, initial 0xFFFF, no reflection) of "123456789" is 0xAEE7.
  Crc16 crc;
  for (char c : std::string("123456789")) crc.AddBits(static_cast<std::uint8_t>(c), 8);
  EXPECT_EQ(crc.Value(), 0xaee7);
  crc.Reset();
  EXPECT_EQ(crc.Value(), 0xffff);
  // Bit by bit equals byte by byte.
  Crc16 bits;
  for (char c : std::string("123456789")) {
    // Highest bit first, the order in which AddBits takes the bits of a whole byte.
    for (int b = 7; b >= 0; --b) bits.AddBits((static_cast<std::uint8_t>(c) >> b) & 1u, 1);
  }
  EXPECT_EQ(bits.Value(), 0xaee7);
}

// A stream of 5 GiB made of one 384-byte frame (MPEG-1 Layer III, 128 kbit/s, 48 kHz) repeated.
class RepeatedFrameStream final : public Mp3Stream {
 public:
  static constexpr std::int64_t kFrame = 384;
  RepeatedFrameStream() {
    // Byte i is 7 * i modulo 256, so byte 37 is 259 - 256 = 3. The header then replaces the first
    // four bytes.
    for (int i = 0; i < kFrame; ++i) frame_[i] = static_cast<std::uint8_t>(i * 7);
    frame_[0] = 0xff;
    frame_[1] = 0xfb;
    frame_[2] = 0x94;
    frame_[3] = 0x00;
  }
  bool IsOpen() const override { return true; }
  std::int64_t GetLength() override { return std::int64_t{5} << 30; }
  std::int64_t Tell() override { return position_; }
  // Only sets the position; the contents are computed in Read, so no 5 GiB need to exist on disk
  // or in memory.
  bool Seek(std::int64_t offset) override {
    position_ = offset;
    return true;
  }
  bool Skip(std::int64_t distance) override {
    position_ += distance;
    return true;
  }
  std::size_t Read(void* buffer, std::size_t itemSize, std::size_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t bytes = itemSize * count;
    // Cuts the request at the end of the stream, so the last read returns fewer items, as fread
    // does.
    bytes = static_cast<std::size_t>(std::min<std::int64_t>(bytes, GetLength() - position_));
    for (std::size_t i = 0; i < bytes; ++i)
      out[i] = frame_[(position_ + static_cast<std::int64_t>(i)) % kFrame];
    position_ += static_cast<std::int64_t>(bytes);
    return bytes / itemSize;
  }

 private:
  std::uint8_t frame_[kFrame];
  std::int64_t position_ = 0;
};

TEST(FrameReaderLargeFileTest, FramesBeyondFourGibibytesKeepTheirOffsets) {
  RepeatedFrameStream stream;
  FrameReader reader(stream);
  FrameHeader header;
  // 384 * 11200000 is 4300800000. Cut to 32 bits it would be 5832704, which lies 128 bytes inside
  // a frame, so a narrowed offset could not pass unnoticed. The product is 64-bit because kFrame
  // is.
  const std::int64_t offset = RepeatedFrameStream::kFrame * 11200000;  // past 2^32
  ASSERT_GT(offset, std::int64_t{1} << 32);
  ASSERT_TRUE(header.ReadFrame(reader, offset));
  EXPECT_EQ(reader.LastHeaderOffset(), offset);
  EXPECT_EQ(header.frameSize, 384);
  // The first body byte is byte 4 of the frame, 4 * 7 = 28.
  EXPECT_EQ(reader.GetBits(8), 4u * 7u);
  ASSERT_TRUE(header.ReadFrame(reader, -1));
  EXPECT_EQ(reader.LastHeaderOffset(), offset + 384);
}

}  // namespace
}  // namespace corvane::audio::mp3
