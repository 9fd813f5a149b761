/*
 * Checks the Ogg Vorbis decoder against libvorbisfile's own float output, sample for sample, and
 * checks which streams it refuses. Test files come from command-line encoders. The refusal tests
 * then patch header fields or cut the bytes, and a patched page needs its checksum renewed before
 * the file is written. Most tests share a fixture with a temporary directory and a log capture,
 * because a refusal shows both as an invalid decoder and as a warning text. The last test joins
 * two streams into one file and follows the decoder across the change of channel count.
 */
#include "corvane/audio/decoder/ogg_decoder.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <random>

#include "corvane/audio/audio_buffer.h"
#include "decoder_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio::test {
namespace {

using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// libvorbisfile's own sequential float decode of the whole file, planar.
struct Reference {
  // Indexed by channel, then by frame.
  std::vector<std::vector<float>> channels;
  long rate = 0;
  long nominalBitRate = 0;
};

Reference DecodeWithVorbisfile(const std::string& path) {
  Reference reference;
  OggVorbis_File file;
  // EXPECT and not ASSERT, since ASSERT may only be used in a function returning void.
  EXPECT_EQ(ov_fopen(path.c_str(), &file), 0) << path;
  // Link -1 asks for the current link. The pointer is used for the whole loop, which fits the
  // single-link files this helper is given.
  const vorbis_info* info = ov_info(&file, -1);
  reference.channels.resize(info->channels);
  reference.rate = info->rate;
  reference.nominalBitRate = info->bitrate_nominal;
  for (;;) {
    // Set by the library to its own buffers, which hold good only until the next call, so the
    // samples are copied out at once.
    float** pcm = nullptr;
    int link = 0;
    const long frames = ov_read_float(&file, &pcm, 4096, &link);
    // Zero is the end of the stream and a negative value an error; both end the reference. A call
    // may return fewer than the 4096 frames asked for, so a short count does not mean the end.
    if (frames <= 0) break;
    for (int c = 0; c < info->channels; ++c) {
      reference.channels[c].insert(reference.channels[c].end(), pcm[c], pcm[c] + frames);
    }
  }
  // Also closes the file that ov_fopen opened.
  ov_clear(&file);
  return reference;
}

// Offset of the identification header's fields in the first page.
std::size_t IdentificationField(const std::string& bytes, std::size_t field) {
  // A page header has 27 fixed bytes, the last being the number of entries in the segment table
  // that follows. With one entry the packet starts at 28, so the rate field lies at 28 + 12 = 40.
  // The cast keeps counts above 127 from turning negative.
  return 27 + static_cast<unsigned char>(bytes[26]) + field;
}
// Before the rate come the packet type (1 byte), the word "vorbis" (6), the version (4) and the
// channel count (1). The rate and the maximum bit rate, four bytes each, then put the nominal bit
// rate at 20.
constexpr std::size_t kRateField = 12;
constexpr std::size_t kNominalBitRateField = 20;

// Overwrites in place and never grows the string, so offset + size must lie within it. 384000 is
// 0x0005dc00 and is written as 00 dc 05 00.
void PutLittleEndian(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
  for (int b = 0; b < size; ++b) bytes[offset + b] = static_cast<char>((value >> (8 * b)) & 0xff);
}

// Made anew for each test, so the capture is already running when a test constructs its decoder,
// and no warnings carry over from another test.
class OggDecoderTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
};

TEST_F(OggDecoderTest, SequentialReadsEqualVorbisfilesOwnDecodeBitForBit) {
  for (const int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    const std::string path = MakeOgg(dir.str(), "a.ogg", channels, 2.5);
    const Reference reference = DecodeWithVorbisfile(path);
    OGGDecoder decoder(path);
    ASSERT_TRUE(decoder.IsValid());
    const std::uint64_t length = decoder.GetLengthInFrames();
    // Stops the test on a mismatch, because the ranges below are computed from this length.
    ASSERT_EQ(length, reference.channels[0].size());
    EXPECT_EQ(decoder.GetNumChannels(), static_cast<std::uint32_t>(channels));
    EXPECT_EQ(decoder.GetSampleRate(), 44100.0);
    EXPECT_EQ(decoder.GetBitRate(), reference.nominalBitRate);
    EXPECT_GT(decoder.GetBitRate(), 0);
    // Vorbis has no fixed sample width, so the figure is the nominal bit rate divided by the
    // sample rate, cut to an integer: 160000 / 44100 would give 3.
    EXPECT_EQ(decoder.GetBitsPerSample(),
              static_cast<std::int32_t>(reference.nominalBitRate / 44100.0));

    // Blocks of 8,192 frames, the last one reaching 3,000 frames past the end.
    const std::uint64_t blocks = length / 8192 + 1;
    const std::uint64_t wanted = blocks * 8192;
    // One block is added even when the length is a multiple of 8192, so the last block always
    // crosses the end: 16384 frames would give three blocks and 8192 frames of overrun.
    ASSERT_GE(wanted - length, 1u);
    const Decoded decoded = ReadBlocks(decoder, 0, wanted, 8192);
    EXPECT_EQ(decoded.failedReads, 1);  // only the block across the end
    // With one channel, both outputs are compared with channel 0.
    const std::vector<float>& right = reference.channels[channels == 2 ? 1 : 0];
    EXPECT_TRUE(std::equal(reference.channels[0].begin(), reference.channels[0].end(),
                           decoded.left.begin()));
    // A single-channel stream is written into both outputs.
    EXPECT_TRUE(std::equal(right.begin(), right.end(), decoded.right.begin()));
    // The frames past the end are silence in both channels.
    EXPECT_TRUE(std::all_of(decoded.left.begin() + length, decoded.left.end(),
                            [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(decoded.right.begin() + length, decoded.right.end(),
                            [](float v) { return v == 0.0f; }));
    // Sequential reading never repositions (nothing to log), and odd block sizes give the same.
    OGGDecoder again(path);
    // 1000 does not divide 8192, so the reads end at other places than before. They stop exactly
    // at the length, hence no failed read.
    const Decoded odd = ReadBlocks(again, 0, length, 1000);
    EXPECT_EQ(odd.failedReads, 0);
    EXPECT_EQ(odd.left, std::vector<float>(decoded.left.begin(), decoded.left.begin() + length));
  }
  EXPECT_EQ(log.Count(google::GLOG_WARNING, "Audio"), 0);
}

// Jumps back and forth through the file and demands exact samples, so a position off by one frame,
// or decoder state left over from the previous place, would show.
TEST_F(OggDecoderTest, RandomReadsEqualTheSequentialDecode) {
  const std::string path = MakeOgg(dir.str(), "a.ogg", 2, 3.0);
  const Reference reference = DecodeWithVorbisfile(path);
  OGGDecoder decoder(path);
  const std::uint64_t length = decoder.GetLengthInFrames();
  // The fixed seed makes every run use the same 300 positions.
  std::mt19937 random(107);
  AudioBuffer buffer(2, 8192);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t count = std::uniform_int_distribution<std::uint64_t>(1, 8192)(random);
    // Both bounds are inclusive, so the latest start still leaves `count` frames and no read
    // passes the end.
    const std::uint64_t start =
        std::uniform_int_distribution<std::uint64_t>(0, length - count)(random);
    // Limits the read to the first `count` frames of a buffer sized for the largest count.
    const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
    ASSERT_TRUE(decoder.Read(static_cast<std::int64_t>(start), view));
    ASSERT_TRUE(std::equal(view.GetChannel(0), view.GetChannel(0) + count,
                           reference.channels[0].begin() + start))
        << start << " " << count;
    ASSERT_TRUE(std::equal(view.GetChannel(1), view.GetChannel(1) + count,
                           reference.channels[1].begin() + start))
        << start << " " << count;
  }
}

TEST_F(OggDecoderTest, StreamsOutsideTheLimitsAreRefused) {
  const std::string stereo = ReadFile(MakeOgg(dir.str(), "a.ogg", 2, 0.5));
  struct Case {
    const char* what;
    std::size_t field;
    std::uint64_t value;
    int size;
    const char* warning;  // empty: still valid
  };
  // Pairs of values on either side of a limit: 384000 Hz passes and 384001 does not. A nominal bit
  // rate of 0 is refused, while 0xffffffff, which is -1 as a signed field, means unset and is
  // accepted.
  const Case cases[] = {
      {"nominal bit rate 0", kNominalBitRateField, 0, 4, "Unsupported file: Invalid bit rate"},
      {"nominal bit rate unset", kNominalBitRateField, 0xffffffffu, 4, ""},
      {"384 kHz", kRateField, 384000, 4, ""},
      {"384.001 kHz", kRateField, 384001, 4, "Unsupported file: Sample rate greater than 384kHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    // A fresh copy per case, so one patch does not carry over into the next.
    std::string bytes = stereo;
    PutLittleEndian(bytes, IdentificationField(bytes, c.field), c.value, c.size);
    // The checksum covers the patched bytes, so it comes after the patch. With a stale one the
    // library would reject the page, and the limit under test would never be reached.
    FixOggChecksum(bytes, 0);
    const std::string path = dir / "patched.ogg";
    WriteFile(path, bytes);
    OGGDecoder decoder(path);
    EXPECT_EQ(decoder.IsValid(), *c.warning == '\0');
    if (*c.warning != '\0') {
      // Compares the whole list, so a second warning fails as well.
      EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"), std::vector<std::string>{c.warning});
      AudioBuffer buffer(2, 100);
      EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
    }
  }

  // A six-channel file from oggenc.
  log.Clear();
  OGGDecoder six(MakeOgg(dir.str(), "six.ogg", 6, 0.5));
  // The channel count is still readable on a refused decoder.
  EXPECT_EQ(six.GetNumChannels(), 6u);
  EXPECT_FALSE(six.IsValid());
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Unsupported file: Invalid channel count"});
}

TEST_F(OggDecoderTest, ALengthBeyondThirtyTwoBitsIsRefusedNotWrapped) {
  std::string bytes = ReadFile(MakeOgg(dir.str(), "a.ogg", 2, 4.0));
  const std::vector<std::size_t> pages = OggPages(bytes);
  ASSERT_GE(pages.size(), 4u);  // two header pages and more than one audio page
  // The last page's granule position is the stream's length.
  PutLittleEndian(bytes, pages.back() + 6, (std::uint64_t{1} << 32) + 100, 8);
  FixOggChecksum(bytes, pages.back());
  const std::string path = dir / "long.ogg";
  WriteFile(path, bytes);
  OGGDecoder decoder(path);
  EXPECT_FALSE(decoder.IsValid());
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Unsupported file: More than 4294967295 samples"});
}

TEST_F(OggDecoderTest, BrokenFilesGiveAnInvalidDecoderWithAWarning) {
  const std::string clean = ReadFile(MakeOgg(dir.str(), "a.ogg", 2, 1.0));
  std::string randomBytes(20000, '\0');
  std::mt19937 random(5);
  for (char& c : randomBytes) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The 58 bytes are a complete first page: 27 of header, one segment entry and the 30-byte
  // identification packet. The other Vorbis headers are then absent altogether.
  const Case cases[] = {
      {"empty.ogg", ""},
      {"first page.ogg", clean.substr(0, 58)},
      {"headers cut.ogg", clean.substr(0, 3000)},
      {"text.ogg", std::string(5000, 'x')},
      {"random.ogg", randomBytes},
      {"wave.ogg", ReadFile(MakeWav(dir.str(), "w.wav", 2, 16, 0.2))},
      {"flac.ogg", ReadFile(MakeFlac(dir.str(), "f.flac", 2, 16, 0.2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file must cause exactly one warning, so the previous file's has to go first.
    log.Clear();
    WriteFile(dir / c.name, c.bytes);
    OGGDecoder decoder(dir / c.name);
    EXPECT_FALSE(decoder.IsValid());
    const auto warnings = log.Texts(google::GLOG_WARNING, "Audio");
    ASSERT_EQ(warnings.size(), 1u);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for
    // the prefix; the reason after it may differ from file to file.
    EXPECT_EQ(warnings[0].rfind("Unsupported file: ", 0), 0u) << warnings[0];
    AudioBuffer buffer(2, 100);
    EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
  }
  OGGDecoder missing(dir / "missing.ogg");
  EXPECT_FALSE(missing.IsValid());
}

// A well-formed stream without a single sample has nothing to play.
TEST_F(OggDecoderTest, AStreamOfNoSamplesIsRefused) {
  const std::string wav = dir / "nothing.wav";
  const std::string ogg = dir / "nothing.ogg";
  // Trimming to zero length makes a valid WAV without samples; the && keeps oggenc from running if
  // sox fails.
  MustRun("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " trim 0 0 && oggenc -Q -o " + Quoted(ogg) +
          " " + Quoted(wav));
  OGGDecoder decoder(ogg);
  EXPECT_EQ(decoder.GetLengthInFrames(), 0u);
  EXPECT_FALSE(decoder.IsValid());
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Unsupported file: Invalid length"});
  AudioBuffer buffer(2, 100);
  EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
}

TEST_F(OggDecoderTest, ATruncatedFileReadsWhatIsThere) {
  const std::string path = MakeOgg(dir.str(), "a.ogg", 2, 4.0);
  const Reference reference = DecodeWithVorbisfile(path);
  const std::string clean = ReadFile(path);
  // Cut inside the last audio page but one.
  const std::vector<std::size_t> pages = OggPages(clean);
  // Two header pages and three of audio at the least, so the cut in the last page but one leaves a
  // whole audio page in front of it.
  ASSERT_GE(pages.size(), 5u);
  const std::string cut = dir / "cut.ogg";
  // The cut falls 100 bytes into the page, so its header is there but its data is not complete.
  WriteFile(cut, clean.substr(0, pages[pages.size() - 2] + 100));
  OGGDecoder decoder(cut);
  ASSERT_TRUE(decoder.IsValid());
  const std::uint64_t length = decoder.GetLengthInFrames();
  EXPECT_LT(length, reference.channels[0].size());
  const Decoded decoded = ReadBlocks(decoder, 0, length, 8192);
  // What remains must match the start of the full decode; a shorter length is fine, altered
  // samples are not.
  EXPECT_TRUE(std::equal(decoded.left.begin(), decoded.left.end(), reference.channels[0].begin()));
}

TEST_F(OggDecoderTest, AFailedPositioningIsLoggedAndGivesSilence) {
  const std::string path = MakeOgg(dir.str(), "a.ogg", 2, 0.5);
  OGGDecoder decoder(path);
  ASSERT_TRUE(decoder.IsValid());
  const std::int64_t beyond = decoder.GetLengthInFrames() + 5000;
  AudioBuffer buffer(2, 512);
  // Non-zero values beforehand prove that the failed read writes silence and does not merely leave
  // the buffer alone.
  std::fill(buffer.GetChannel(1), buffer.GetChannel(1) + 512, 0.5f);
  EXPECT_FALSE(decoder.Read(beyond, AudioBufferView(buffer)));
  // libvorbisfile answers a position past the end with OV_EINVAL, and the warning must carry both
  // that code and the frame asked for.
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Failed to position the Ogg Vorbis stream at frame " +
                                     std::to_string(beyond) + " (error " +
                                     std::to_string(OV_EINVAL) + ")"});
  EXPECT_TRUE(std::all_of(buffer.GetChannel(1), buffer.GetChannel(1) + 512,
                          [](float v) { return v == 0.0f; }));
  // The stream can still be read afterwards.
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(buffer)));
}

}  // namespace
}  // namespace corvane::audio::test

namespace corvane::audio::test {
namespace {

TEST(OggChainedStream, ALinkWithOneChannelAfterOneWithTwoFillsBothOutputs) {
  TempDir dir;
  // The -s option sets the stream's serial number. The two must differ, as logical streams in one
  // Ogg file are told apart by it.
  const std::string stereo = ReadFile(MakeOgg(dir.str(), "stereo.ogg", 2, 1.0, "-q 5 -s 11"));
  const std::string mono = ReadFile(MakeOgg(dir.str(), "mono.ogg", 1, 1.0, "-q 5 -s 22"));
  // Two logical streams one after the other: a chained Ogg file.
  const std::string path = dir / "chained.ogg";
  // Joining the bytes is enough to chain streams, because each brings its own header pages.
  WriteFile(path, stereo + mono);

  // libvorbisfile's own decode, link by link, a single channel written into both outputs.
  std::vector<float> left, right;
  {
    OggVorbis_File file;
    ASSERT_EQ(ov_fopen(path.c_str(), &file), 0);
    EXPECT_EQ(ov_streams(&file), 2);
    // Opening a chained file leaves libvorbisfile in its last link (ov_pcm_tell says so): the
    // decoder's first Read repositions, and so must this loop.
    EXPECT_EQ(ov_pcm_tell(&file), 44100);
    ASSERT_EQ(ov_pcm_seek(&file, 0), 0);
    for (;;) {
      float** pcm = nullptr;
      int link = 0;
      const long frames = ov_read_float(&file, &pcm, 4096, &link);
      if (frames <= 0) break;
      // Looked up after every read, since the count changes from 2 to 1 at the link boundary.
      // `link` names the link the returned frames came from.
      const int channels = ov_info(&file, link)->channels;
      left.insert(left.end(), pcm[0], pcm[0] + frames);
      // Index channels - 1 is the right channel of a stereo link and the sole channel of a mono
      // one.
      right.insert(right.end(), pcm[channels - 1], pcm[channels - 1] + frames);
    }
    ov_clear(&file);
  }

  OGGDecoder decoder(path);
  ASSERT_TRUE(decoder.IsValid());
  // The first link's count has to be reported, although opening leaves the library in the
  // one-channel link.
  EXPECT_EQ(decoder.GetNumChannels(), 2u);
  ASSERT_EQ(decoder.GetLengthInFrames(), left.size());
  // The first link ends at frame 44100, inside the sixth block (frames 40960 to 49151), so one
  // read has to join a two-channel part and a one-channel part.
  const Decoded decoded = ReadBlocks(decoder, 0, left.size(), 8192);
  EXPECT_EQ(decoded.failedReads, 0);
  EXPECT_EQ(decoded.left, left);
  EXPECT_EQ(decoded.right, right);
}

}  // namespace
}  // namespace corvane::audio::test
