/*
 * Decodes generated FLAC files with FlacDecoder and compares the floats exactly, without a
 * tolerance, with integers from the flac tool or from the encoder's input, scaled by Expected. The
 * usual path is a fixture that writes a file, DecodeAll or single Reads that collect two planar
 * channels, and ExpectScaled, which compares them. For damaged files,
 * ExpectToolAgreesOutsideTheDamage first confirms the reference, then ExpectDamagedFramesAlone
 * checks for silence in the damaged frames and original samples elsewhere. Repositioning, errors
 * and refusals are observed through the captured log. Its lines accumulate during a test, so
 * log.Clear() has to come before the step whose lines are compared.
 */
#include "corvane/audio/decoder/flac_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// The float the decoder must give for a sample of that depth: 16 and 24 bits map their extremes
// exactly onto -1 and +1; every other depth is scaled by 2^(bits - 1).
float Expected(std::int32_t s, int bits) {
  // Exact up to 24 bits, which a float's mantissa holds. A 32-bit sample is rounded: INT32_MAX
  // becomes 2147483648.0f, so it ends up at exactly 1.0 after the division below.
  const float value = static_cast<float>(s);
  // The two signs have different divisors, so equal magnitudes give different floats: -16384
  // becomes -0.5, while 16384 becomes about 0.500015. Zero gives 0 either way.
  if (bits == 16) return s > 0 ? value / 32767.0f : value / 32768.0f;
  if (bits == 24) return s > 0 ? value / 8388607.0f : value / 8388608.0f;
  // The 64-bit one keeps the shift by 31 for 32-bit samples within range. For 8 bits the divisor
  // is 128, so 127 gives 0.9921875 and positive full scale stays just below 1.
  return value / static_cast<float>(std::uint64_t{1} << (bits - 1));
}

// Every frame of the decoder's output against the tool's integers, channel 0 in both outputs
// unless the source has exactly two channels.
void ExpectScaled(const Decoded& decoded, const std::vector<std::int32_t>& samples, int bits,
                  int channels) {
  // The integers are interleaved, so 57330 frames of six channels need 343980 of them. A failed
  // assertion leaves this helper alone, before the loop could index past the shorter side; the
  // calling test goes on.
  ASSERT_EQ(decoded.left.size() * channels, samples.size());
  // Reporting stops at five mismatches, since a decode shifted by one frame would otherwise print
  // a failure for nearly each of tens of thousands of frames.
  int mismatches = 0;
  for (std::size_t k = 0; k < decoded.left.size() && mismatches < 5; ++k) {
    const float left = Expected(samples[k * channels], bits);
    // For a mono source, index k * channels + 1 would be the next frame's sample, and for six
    // channels the right output repeats channel 0 instead of taking channel 1.
    const float right = channels == 2 ? Expected(samples[k * channels + 1], bits) : left;
    if (decoded.left[k] != left || decoded.right[k] != right) {
      ADD_FAILURE() << "frame " << k << ": " << decoded.left[k] << " " << decoded.right[k]
                    << " want " << left << " " << right;
      ++mismatches;
    }
  }
}

// The length comes from the decoder itself, so a file that claims no samples yields an empty
// result. The default block of 8192 is half the largest request that Read accepts.
Decoded DecodeAll(FlacDecoder& decoder, std::uint64_t block = 8192) {
  return ReadBlocks(decoder, 0, decoder.GetLengthInFrames(), block);
}

// GoogleTest builds a new fixture for each test, so files and log lines never carry over from one
// test to another. Within a test both persist across loop iterations.
class FlacDecoderTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
};

TEST_F(FlacDecoderTest, ToolMadeFilesDecodeBitExactlyToTheScaledIntegers) {
  struct Case {
    int channels;
    int bits;
    const char* arguments;
  };
  // The blocks of 1152 do not divide the 8192-frame reads of DecodeAll, so those reads begin and
  // end inside blocks. 57330 frames make 49 such blocks and a last one of 882.
  const Case cases[] = {
      {2, 16, ""}, {2, 24, ""}, {1, 16, ""}, {1, 24, "-b 1152"},
      {6, 16, ""}, {6, 24, ""}, {2, 8, ""},  {1, 32, ""},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.channels) + "ch" + std::to_string(c.bits) + ".flac";
    SCOPED_TRACE(name);
    // The extra arguments reach the encoder only; the reference decode further down runs without
    // any, because these files are intact.
    const std::string path = MakeFlac(dir.str(), name, c.channels, c.bits, 1.3, c.arguments);
    FlacDecoder decoder(path);
    ASSERT_TRUE(decoder.IsValid());
    EXPECT_EQ(decoder.GetNumChannels(), static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(decoder.GetBitsPerSample(), c.bits);
    EXPECT_EQ(decoder.GetSampleRate(), 44100.0);
    EXPECT_EQ(decoder.GetLengthInFrames(), 57330u);  // 1.3 s
    EXPECT_EQ(decoder.GetBitRate(), 8000);           // (57330 / 44100) * 8000
    const Decoded decoded = DecodeAll(decoder);
    EXPECT_EQ(decoded.failedReads, 0);
    ExpectScaled(decoded, FlacToolDecode(path, c.bits, c.channels), c.bits, c.channels);
  }
}

TEST_F(FlacDecoderTest, EveryDepthReachesFullScaleAndTheExtremesMapExactly) {
  struct Case {
    int bits;
    std::int32_t sample;
    float expected;
  };
  // The expected floats are written out instead of being computed by Expected, so this table also
  // guards against an error shared by that helper and the decoder. Both signs appear because 16
  // and 24 bits scale them differently: 1 gives 1/32767, but -1 at 24 bits gives -1/8388608.
  const Case cases[] = {
      {16, -32768, -1.0f},      {16, 32767, 1.0f},
      {16, 1, 1.0f / 32767.0f}, {24, 8388607, 1.0f},
      {24, -8388608, -1.0f},    {24, -1, -1.0f / 8388608.0f},
      {32, INT32_MIN, -1.0f},   {32, INT32_MAX, 1.0f},
      {8, -128, -1.0f},         {8, 127, 127.0f / 128.0f},
      {12, -2048, -1.0f},       {12, 2047, 2047.0f / 2048.0f},
      {20, -524288, -1.0f},     {20, 524287, 524287.0f / 524288.0f},
      {4, -8, -1.0f},           {4, 7, 0.875f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, sample " + std::to_string(c.sample));
    // The sample among a few others, so the encoder's predictor has a block to work on.
    std::vector<std::int32_t> samples(64, 0);
    // Even frames hold the sample and odd ones zero, which is why frame 0 is compared with the
    // expected value and frame 1 with 0. The 64 samples fill exactly one block of 64.
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = k % 2 == 0 ? c.sample : 0;
    const std::string path =
        EncodeFlac(dir.str(), "depth" + std::to_string(c.bits) + ".flac", 1, c.bits, samples, 64);
    FlacDecoder decoder(path);
    ASSERT_TRUE(decoder.IsValid());
    const Decoded decoded = DecodeAll(decoder);
    ASSERT_EQ(decoded.left.size(), samples.size());
    EXPECT_EQ(decoded.left[0], c.expected);
    // The file is mono, so the second output channel has to repeat the first.
    EXPECT_EQ(decoded.right[0], c.expected);
    EXPECT_EQ(decoded.left[1], 0.0f);
  }
}

TEST_F(FlacDecoderTest, TwelveAndTwentyBitRampsComeOutAtFullScale) {
  for (const int bits : {8, 12, 20}) {
    SCOPED_TRACE(bits);
    // The largest positive sample of the depth: 127 for 8 bits, 2047 for 12, 524287 for 20.
    const std::int32_t top = (1 << (bits - 1)) - 1;
    std::vector<std::int32_t> samples;
    for (int k = 0; k < 10000; ++k) {
      const double x = std::sin(2 * M_PI * 440 * k / 44100.0);
      samples.push_back(static_cast<std::int32_t>(std::lround(x * top)));
      // The right channel alternates between both extremes, for 8 bits 127 and -128. The lower one
      // must come out as exactly -1.0, which a divisor meant for another depth would miss.
      samples.push_back(k % 2 == 0 ? top : -top - 1);
    }
    const std::string path = EncodeFlac(dir.str(), "ramp.flac", 2, bits, samples);
    FlacDecoder decoder(path);
    const Decoded decoded = DecodeAll(decoder);
    EXPECT_EQ(decoded.failedReads, 0);
    // The reference here is the encoder's own input, not a tool's decode: FLAC is lossless, so the
    // integers that went in are those that must come out.
    ExpectScaled(decoded, samples, bits, 2);
    EXPECT_EQ(*std::min_element(decoded.right.begin(), decoded.right.end()), -1.0f);
    // The bound fits the coarsest depth, where the sine's peak of 127 gives 127/128, about 0.992.
    // An output left at the scale of a 16-bit container would be far below it.
    EXPECT_GT(*std::max_element(decoded.left.begin(), decoded.left.end()), 0.99f);
  }
}

TEST_F(FlacDecoderTest, RequestsAboveTheLimitAreRefusedWithTheViewUntouched) {
  FlacDecoder decoder(MakeFlac(dir.str(), "a.flac", 2, 16, 1.0));
  // One frame more than the limit. The file has 44100 frames, so the request lies inside it and
  // its size is the sole reason for a refusal.
  AudioBuffer buffer(2, 16385);
  // The value 0.5 tells an untouched view from one that was filled with silence, which a view of
  // zeros could not show.
  std::fill(buffer.GetChannel(0), buffer.GetChannel(0) + 16385, 0.5f);
  EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                           "[Audio] Request number of samples (16385) is greater than maximum "
                           "supported sample request size (16384)"));
  EXPECT_TRUE(std::all_of(buffer.GetChannel(0), buffer.GetChannel(0) + 16385,
                          [](float v) { return v == 0.5f; }));
  // The largest request that is served.
  EXPECT_TRUE(decoder.Read(0, AudioBufferView::FrameRange(AudioBufferView(buffer), 0, 16384)));
}

TEST_F(FlacDecoderTest, OnlyARequestThatDoesNotContinueRepositions) {
  const std::string path = MakeFlac(dir.str(), "a.flac", 2, 16, 1.0, "-b 4096");
  FlacDecoder decoder(path);
  ASSERT_TRUE(decoder.IsValid());
  AudioBuffer buffer(2, 8192);
  // Returns the INFO lines of the Audio tag unfiltered, so comparing the whole list also shows
  // that nothing else was logged at that level, for instance while opening the file.
  const auto positioning = [&] { return log.Texts(google::GLOG_INFO, "Audio"); };

  // The first Read positions the stream even at frame 0. It takes two whole blocks of 4096, so the
  // next Read at 8192 continues exactly where this one ended.
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(buffer)));
  EXPECT_EQ(positioning(), std::vector<std::string>{"Positioning stream: 0"});
  log.Clear();
  EXPECT_TRUE(decoder.Read(8192, AudioBufferView(buffer)));
  EXPECT_TRUE(positioning().empty());

  // Back to a frame before the buffered block.
  EXPECT_TRUE(decoder.Read(1000, AudioBufferView::FrameRange(AudioBufferView(buffer), 0, 100)));
  EXPECT_EQ(positioning(), std::vector<std::string>{"Positioning stream: 1000"});
  log.Clear();
  // A request ending on the first frame of the next block decodes that block first.
  const auto full = FlacToolDecode(path, 16, 2);
  // Continues at 1100, right after the 100 frames read from 1000. The last frame wanted is 1100 +
  // 2997 - 1 = 4096, the first of the second block, so the buffered first block falls one frame
  // short.
  EXPECT_TRUE(decoder.Read(1100, AudioBufferView::FrameRange(AudioBufferView(buffer), 0, 2997)));
  EXPECT_TRUE(positioning().empty());
  // Frame 4096 sits at view index 2996 and, in the interleaved stereo reference, at 2 * 4096. A
  // wrong step from one block to the next would show in this sample first.
  EXPECT_EQ(buffer.GetChannel(0)[2996], Expected(full[2 * 4096], 16));
  EXPECT_EQ(buffer.GetChannel(1)[2996], Expected(full[2 * 4096 + 1], 16));
}

TEST_F(FlacDecoderTest, RandomReadsEqualTheSequentialDecode) {
  const std::string path = MakeFlac(dir.str(), "a.flac", 2, 24, 4.0);
  FlacDecoder sequentialDecoder(path);
  // One front-to-back decode serves as the reference, so this test checks that the decoder agrees
  // with itself after jumps; agreement with the flac tool is checked elsewhere.
  const Decoded sequential = DecodeAll(sequentialDecoder);
  ASSERT_EQ(sequential.failedReads, 0);

  FlacDecoder decoder(path);
  const std::uint64_t length = decoder.GetLengthInFrames();
  // The fixed seed repeats the same requests in each run, so a failure printed with its start and
  // count can be reproduced.
  std::mt19937 random(24);
  AudioBuffer buffer(2, 16384);
  for (int i = 0; i < 1000; ++i) {
    // The count is drawn first, then a start of at most length - count. No request crosses the end
    // of the file, so each Read must return true.
    const std::uint64_t count = std::uniform_int_distribution<std::uint64_t>(1, 16384)(random);
    const std::uint64_t start =
        std::uniform_int_distribution<std::uint64_t>(0, length - count)(random);
    const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
    ASSERT_TRUE(decoder.Read(static_cast<std::int64_t>(start), view)) << start << " " << count;
    ASSERT_TRUE(
        std::equal(view.GetChannel(0), view.GetChannel(0) + count, sequential.left.begin() + start))
        << start << " " << count;
    ASSERT_TRUE(std::equal(view.GetChannel(1), view.GetChannel(1) + count,
                           sequential.right.begin() + start))
        << start << " " << count;
  }
}

// Reads that take whole blocks get them straight from the decoder, others through its block
// buffer: both give the file's first channel to a view of one channel, from mono and stereo.
TEST_F(FlacDecoderTest, AViewOfOneChannelGetsTheFirstChannelWhateverTheReadSize) {
  for (const int channels : {1, 2}) {
    const std::string path =
        MakeFlac(dir.str(), std::to_string(channels) + ".flac", channels, 16, 1.0, "-b 4096");
    const std::vector<std::int32_t> samples = FlacToolDecode(path, 16, channels);
    // With blocks of 4096 these sizes take two blocks, one block and a part of one. The 44100
    // frames leave a last request of 3140 for the first two sizes and of 100 for the third.
    for (const std::uint64_t block :
         {std::uint64_t{8192}, std::uint64_t{4096}, std::uint64_t{1000}}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, reads of " << block);
      FlacDecoder decoder(path);
      const std::uint64_t length = decoder.GetLengthInFrames();
      // The buffer has a single channel, so the decoder has no place for a second one and must
      // respect the view's channel count, even for a stereo file.
      AudioBuffer buffer(1, block);
      int mismatches = 0;
      for (std::uint64_t start = 0; start < length; start += block) {
        const std::uint64_t count = std::min(block, length - start);
        float* channel = buffer.GetChannel(0);
        ASSERT_TRUE(
            decoder.Read(static_cast<std::int64_t>(start), AudioBufferView(&channel, 1, count)));
        for (std::uint64_t k = 0; k < count && mismatches < 5; ++k) {
          // The stride is the file's channel count, not the view's: frame 5 of a stereo file is
          // compared with samples[10], its first channel.
          const float want = Expected(samples[(start + k) * channels], 16);
          if (channel[k] != want) {
            ADD_FAILURE() << "frame " << start + k << ": " << channel[k] << " want " << want;
            ++mismatches;
          }
        }
      }
    }
  }
}

TEST_F(FlacDecoderTest, BlocksLongerThanTheRequestLimitDecodeExactly) {
  // FLAC's streamable subset limits blocks at this sample rate to 4608 samples, so the encoder
  // needs --lax for 32768. Such a block is twice the largest request, and the decoder has to keep
  // its remainder between Reads.
  const std::string path = MakeFlac(dir.str(), "long.flac", 2, 16, 2.0, "--lax -b 32768");
  FlacDecoder decoder(path);
  ASSERT_TRUE(decoder.IsValid());
  const Decoded decoded = DecodeAll(decoder);
  EXPECT_EQ(decoded.failedReads, 0);
  ExpectScaled(decoded, FlacToolDecode(path, 16, 2), 16, 2);
  // The same in the largest requests, which lie inside one block.
  FlacDecoder again(path);
  ExpectScaled(ReadBlocks(again, 0, again.GetLengthInFrames(), 16384), FlacToolDecode(path, 16, 2),
               16, 2);
}

TEST_F(FlacDecoderTest, ABlockLongerThanStreamInfoClaimsIsRefused) {
  const std::string path = MakeFlac(dir.str(), "long.flac", 2, 16, 2.0, "--lax -b 32768");
  std::string bytes = ReadFile(path);
  // Changes the maximum block size alone and leaves the audio frames as they are, so each frame
  // still announces its real length.
  PatchStreamInfo(bytes, streaminfo::kMaxBlockSize[0], streaminfo::kMaxBlockSize[1], 4096);
  const std::string lying = dir / "lying.flac";
  WriteFile(lying, bytes);
  FlacDecoder decoder(lying);
  // Opening succeeds because it reads the metadata, where the claim looks plausible. The
  // contradiction appears once a block is decoded, so it is the Reads that fail.
  ASSERT_TRUE(decoder.IsValid());
  const Decoded decoded = DecodeAll(decoder);
  EXPECT_GT(decoded.failedReads, 0);
  EXPECT_TRUE(log.Contains(google::GLOG_WARNING,
                           "[Audio] Unsupported file: Block of 32768 samples is longer than the "
                           "stream's maximum block size (4096)"));
  EXPECT_TRUE(
      std::all_of(decoded.left.begin(), decoded.left.end(), [](float v) { return v == 0; }));
}

// What a damaged file must decode to from the start frame on: silence in the frames whose bytes
// were damaged, and everywhere else the samples of the file before the damage.
void ExpectDamagedFramesAlone(const DamagedFlac& file, const Decoded& decoded,
                              std::uint64_t start) {
  // The output's index k counts from start, while file.clean and the damage flags count from the
  // beginning of the file. With start 3000 and blocks of 4096, k = 1096 is frame 4096 and belongs
  // to block 1. The output must not reach past the file's length, or these lookups would leave
  // their vectors.
  int mismatches = 0;
  for (std::uint64_t k = 0; k < decoded.left.size() && mismatches < 5; ++k) {
    const std::uint64_t frame = start + k;
    const bool damaged = file.IsDamaged(frame);
    const std::size_t at = frame * static_cast<std::size_t>(file.channels);
    const float left = damaged ? 0.0f : Expected(file.clean[at], file.bits);
    const float right =
        damaged || file.channels != 2 ? left : Expected(file.clean[at + 1], file.bits);
    if (decoded.left[k] != left || decoded.right[k] != right) {
      ADD_FAILURE() << "frame " << frame << (damaged ? " (damaged)" : "") << ": " << decoded.left[k]
                    << " " << decoded.right[k] << " want " << left << " " << right;
      ++mismatches;
    }
  }
}

// flac -F, the reference, agrees outside the damaged frames, but for the frame right after one:
// libFLAC may give that intact frame as silence too, which the decoder does not.
void ExpectToolAgreesOutsideTheDamage(const DamagedFlac& file) {
  const auto channels = static_cast<std::size_t>(file.channels);
  // flac leaves out a damaged first or last frame instead of writing its silence.
  std::vector<std::int32_t> recovered = file.recovered;
  // Guards the unsigned subtraction below, which would wrap to a huge count if the tool returned
  // more samples than the clean file has.
  ASSERT_LE(recovered.size(), file.clean.size());
  const std::size_t missing = file.clean.size() - recovered.size();
  if (missing > 0) {
    ASSERT_TRUE(file.damagedBlocks.front() || file.damagedBlocks.back());
    // Here missing counts integers, not frames: one stereo block of 4096 is 8192 of them. Zeros go
    // to the front when the first block is damaged and the gap is at most one block, otherwise to
    // the end. At the wrong side they would shift all later comparisons.
    const bool atStart = file.damagedBlocks.front() && missing <= file.blockSize * channels;
    recovered.insert(atStart ? recovered.begin() : recovered.end(), missing, 0);
  }
  for (std::uint64_t frame = 0; frame < file.length; ++frame) {
    if (file.IsDamaged(frame)) continue;
    const std::uint64_t block = frame / file.blockSize;
    // The check for block 0 comes first because block - 1 would wrap there.
    const bool afterDamage = block > 0 && file.damagedBlocks[block - 1];
    for (std::size_t c = 0; c < channels; ++c) {
      const std::int32_t tool = recovered[frame * channels + c];
      // A zero is tolerated in the block after a damaged one, but another wrong value there still
      // fails.
      if (tool == file.clean[frame * channels + c] || (afterDamage && tool == 0)) continue;
      FAIL() << "flac -F differs at frame " << frame << " outside the damage";
    }
  }
}

// Reads [start, length) in requests of sizes drawn from [500, 16384], each answer checked: false
// exactly when the request covers a damaged frame.
Decoded ReadDamaged(FlacDecoder& decoder, const DamagedFlac& file, std::uint64_t start,
                    std::mt19937& random) {
  Decoded decoded;
  AudioBuffer buffer(2, FlacDecoder::kMaxRequestFrames);
  std::uniform_int_distribution<std::uint64_t> sizes(500, FlacDecoder::kMaxRequestFrames);
  // The loop header has no step: the body advances by the size it drew, so each request continues
  // the previous one and should not reposition the stream.
  for (std::uint64_t first = start; first < file.length;) {
    // Near the end the remaining frames cap the draw, so the last request may be shorter than 500.
    const std::uint64_t count = std::min(sizes(random), file.length - first);
    const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
    bool covers = false;
    // Visits the blocks that overlap the request. With blocks of 4096, 200 frames from 4000 touch
    // block 0 and block 1, which starts at 4096 < 4200, but not block 2 at 8192.
    for (std::uint64_t block = first / file.blockSize; block * file.blockSize < first + count;
         ++block) {
      covers = covers || file.damagedBlocks[block];
    }
    EXPECT_EQ(decoder.Read(static_cast<std::int64_t>(first), view), !covers)
        << "read of " << count << " at " << first;
    // The samples are kept even when Read returned false, because a failed Read must still deliver
    // the intact frames around the silence.
    decoded.left.insert(decoded.left.end(), view.GetChannel(0), view.GetChannel(0) + count);
    decoded.right.insert(decoded.right.end(), view.GetChannel(1), view.GetChannel(1) + count);
    first += count;
  }
  return decoded;
}

std::vector<std::string> PositioningLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& text : log.Texts(google::GLOG_INFO, "Audio")) {
    // Damage makes the error callback log at INFO too, so the list is reduced to the lines that
    // begin with this text before it is compared.
    if (text.rfind("Positioning stream: ", 0) == 0) lines.push_back(text);
  }
  return lines;
}

TEST_F(FlacDecoderTest, ADamagedFrameAloneBecomesSilenceAndDecodingGoesOn) {
  const std::string path = MakeFlac(dir.str(), "a.flac", 2, 16, 3.0, "-b 4096");
  const std::vector<std::uint64_t> offsets = FlacFrameOffsets(path);
  ASSERT_GT(offsets.size(), 20u);
  struct Case {
    const char* what;
    std::size_t damagedFrame;  // of 4,096 samples
    bool header;               // the header's block-size and rate byte, else the closing CRC-16
    const char* error;         // the error callback's line
  };
  const char* const crcMismatch =
      "[Audio] ERROR: got error callback: err = 2 "
      "FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH";
  const char* const badHeader =
      "[Audio] ERROR: got error callback: err = 1 FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER";
  const Case cases[] = {
      {"checksum of frame 15", 15, false, crcMismatch}, {"header of frame 15", 15, true, badHeader},
      {"checksum of frame 6", 6, false, crcMismatch},   {"header of frame 6", 6, true, badHeader},
      {"checksum of frame 24", 24, false, crcMismatch}, {"header of frame 24", 24, true, badHeader},
      {"checksum of frame 0", 0, false, crcMismatch},   {"header of frame 0", 0, true, badHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A frame's third byte holds the block-size and sample-rate codes, and its last byte, one
    // before the next frame's offset, belongs to the CRC-16. One byte is changed, so exactly one
    // frame suffers.
    const std::uint64_t byte =
        c.header ? offsets[c.damagedFrame] + 2 : offsets[c.damagedFrame + 1] - 1;
    const DamagedFlac file = DamageFlac(path, dir / "damaged.flac", 2, 16, 4096, byte, 1, 0x5a);
    // Confirms that the byte landed in the intended frame, since the counts below are computed
    // from that frame's number.
    ASSERT_TRUE(file.damagedBlocks[c.damagedFrame]);
    ExpectToolAgreesOutsideTheDamage(file);
    // Sequential reads of any size give the same samples, and reposition only once.
    for (const std::uint64_t block : {500u, 1000u, 4096u, 8192u, 16384u}) {
      SCOPED_TRACE("reads of " + std::to_string(block));
      log.Clear();
      FlacDecoder decoder(file.path);
      ASSERT_TRUE(decoder.IsValid());
      const Decoded decoded = DecodeAll(decoder, block);
      // A seek hears of no damage: the first frame's is found by the first Read's repositioning.
      if (c.damagedFrame > 0) {
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, c.error));
      }
      ExpectDamagedFramesAlone(file, decoded, 0);
      // One line for the whole decode: after the damage the decoder has to find the next frame by
      // going on, not by seeking again.
      EXPECT_EQ(PositioningLines(log), std::vector<std::string>{"Positioning stream: 0"});
      // Only the Reads that cover the damaged frame fail.
      const std::uint64_t first = 4096 * c.damagedFrame;
      const std::uint64_t last = first + 4095;
      // Counts the requests that overlap the damaged frame. Frame 15 covers 61440 to 65535, so
      // reads of 500 fail from number 122 to 131, ten in all, while reads of 8192 fail once, in
      // number 7.
      EXPECT_EQ(decoded.failedReads, static_cast<int>(last / block - first / block + 1));
    }
  }
}

// Twenty files of seeded random content, each damaged at another place in another way, read from
// several starts in requests of changing sizes.
TEST_F(FlacDecoderTest, DamageAnywhereSilencesOnlyTheDamagedFramesWhateverTheReads) {
  const std::uint64_t blockSizes[] = {1152, 2304, 4096, 4608};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // One generator supplies the content, the damage position, the starts and the request sizes,
    // so the seed in the trace replays the whole case. An added or removed draw changes everything
    // drawn after it.
    std::mt19937 random(seed);
    // Band-limited noise under a few tones, of random levels: compressible like music, so that the
    // encoder uses its predictors and the damage meets every part of a frame.
    const int bits = seed % 5 == 0 ? 24 : 16;
    const int channels = seed % 7 == 0 ? 1 : 2;
    const std::uint64_t frames = 44100 * 3 + random() % 44100;
    const double scale = std::ldexp(1.0, bits - 1) - 1.0;
    std::vector<std::int32_t> samples(frames * static_cast<std::size_t>(channels));
    std::normal_distribution<double> noise(0.0, 1.0);
    const double smoothing = 0.5 + 0.45 * std::uniform_real_distribution<double>()(random);
    const double noiseLevel = 0.05 + 0.3 * std::uniform_real_distribution<double>()(random);
    double tones[3];
    for (double& hertz : tones)
      hertz = 50.0 + std::uniform_real_distribution<double>()(random) * 4000;
    std::vector<double> state(static_cast<std::size_t>(channels), 0.0);
    for (std::uint64_t k = 0; k < frames; ++k) {
      for (int c = 0; c < channels; ++c) {
        // A one-pole low-pass filter with its own state for each channel. A smoothing near 0.95
        // keeps mostly low frequencies; one near 0.5 lets more of the noise through.
        state[c] = smoothing * state[c] + (1.0 - smoothing) * noise(random);
        double v = noiseLevel * state[c] * 3.0;
        // Adding c to the phase shifts the second channel by one radian, so the two channels carry
        // different tones.
        for (const double hertz : tones) v += 0.15 * std::sin(2.0 * M_PI * hertz * k / 44100.0 + c);
        // The noise has no upper bound, so the value is clamped before scaling; otherwise a peak
        // could exceed the depth and lose its high bits when written as bytes.
        samples[k * channels + c] =
            static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * scale));
      }
    }
    const std::string raw = dir / "random.raw";
    std::string bytes;
    for (const std::int32_t s : samples) {
      // Writes the low byte first, as the --endian=little option below declares. A 24-bit sample
      // of -2 becomes the bytes fe ff ff.
      for (int b = 0; b < bits / 8; ++b) bytes.push_back(static_cast<char>((s >> (8 * b)) & 0xff));
    }
    WriteFile(raw, bytes);
    const std::uint64_t blockSize = blockSizes[seed % 4];
    const std::string path = dir / "random.flac";
    // The file names are the same for each seed, so -f is needed to overwrite the previous output.
    // The compression level runs through 0 to 8 with the seed.
    MustRun("flac -s -f -" + std::to_string(seed % 9) + " -b " + std::to_string(blockSize) +
            " --force-raw-format --endian=little --sign=signed --channels=" +
            std::to_string(channels) + " --bps=" + std::to_string(bits) +
            " --sample-rate=44100 -o " + Quoted(path) + " " + Quoted(raw) + " 2>/dev/null");

    // 64 bytes inverted (or 64 random bytes, or one byte changed) somewhere in the audio frames.
    const std::vector<std::uint64_t> offsets = FlacFrameOffsets(path);
    const std::uint64_t count = seed % 3 == 2 ? 1 : 64;
    // The bounds are inclusive and offsets.back() is the file's size, so the last damaged byte is
    // at most the file's last. Starting at the first frame's offset leaves the metadata intact. A
    // run of 64 bytes may cross a frame boundary and damage two frames.
    const std::uint64_t byte = std::uniform_int_distribution<std::uint64_t>(
        offsets.front(), offsets.back() - count)(random);
    // A mask of 0 asks for random bytes (seeds 3, 6, 9 and so on); 0xff inverts the bytes, a
    // single one when seed % 3 is 2.
    const unsigned char mask = seed % 3 == 0 ? 0 : 0xff;
    const DamagedFlac file =
        DamageFlac(path, dir / "damaged.flac", channels, bits, blockSize, byte, count, mask, seed);
    ExpectToolAgreesOutsideTheDamage(file);

    std::uint64_t firstDamaged = 0;
    while (!file.damagedBlocks[firstDamaged]) ++firstDamaged;
    // Turns the block index into a frame number: block 7 of 2304 samples starts at frame 16128.
    firstDamaged *= blockSize;
    // The starts are the beginning of the file, up to 3000 frames before the damage, its first
    // frame, a frame inside the damaged block, the block after it, and a random place. The caps at
    // length - 1 matter when the damage is in the last block.
    const std::uint64_t starts[] = {
        0,
        firstDamaged > 3000 ? firstDamaged - 3000 : 0,
        firstDamaged,
        std::min(
            firstDamaged + std::uniform_int_distribution<std::uint64_t>(1, blockSize - 1)(random),
            file.length - 1),
        std::min(firstDamaged + blockSize, file.length - 1),
        std::uniform_int_distribution<std::uint64_t>(0, file.length - 1)(random),
    };
    for (const std::uint64_t start : starts) {
      SCOPED_TRACE("from frame " + std::to_string(start) + ", damage at byte " +
                   std::to_string(byte));
      log.Clear();
      // A new decoder for each start makes the first Read the one that positions the stream,
      // directly onto the damage in some cases.
      FlacDecoder decoder(file.path);
      ASSERT_TRUE(decoder.IsValid());
      ExpectDamagedFramesAlone(file, ReadDamaged(decoder, file, start, random), start);
      EXPECT_EQ(PositioningLines(log),
                std::vector<std::string>{"Positioning stream: " + std::to_string(start)});
    }
  }
}

TEST_F(FlacDecoderTest, ClaimsBeyondTheLimitsMakeTheDecoderInvalid) {
  const std::string clean = ReadFile(MakeFlac(dir.str(), "a.flac", 1, 16, 0.2));
  struct Case {
    // Points to a pair from streaminfo: the field's bit offset and its width.
    const int* field;
    std::uint64_t value;
    const char* warning;  // empty: still valid
  };
  // The values lie on both sides of each limit, and the largest ones fill their fields:
  // 0xfffffffff is 36 one bits, 1048575 is 20. The length limit of 4294967295 is the largest
  // number that 32 bits hold.
  const Case cases[] = {
      {streaminfo::kTotalSamples, 0xffffffffu, ""},
      {streaminfo::kTotalSamples, 0x100000000u, "Unsupported file: More than 4294967295 samples"},
      {streaminfo::kTotalSamples, 0xfffffffffu, "Unsupported file: More than 4294967295 samples"},
      {streaminfo::kTotalSamples, 0, ""},  // an unknown length is a length of 0
      {streaminfo::kSampleRate, 384000, ""},
      {streaminfo::kSampleRate, 384001, "Unsupported file: Sample rate greater than 384kHz"},
      {streaminfo::kSampleRate, 1048575, "Unsupported file: Sample rate greater than 384kHz"},
      {streaminfo::kSampleRate, 0, "Unsupported file: Invalid sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field[0]) + " = " + std::to_string(c.value));
    log.Clear();
    // Each case starts from the clean bytes, so one field at a time is wrong.
    std::string bytes = clean;
    PatchStreamInfo(bytes, c.field[0], c.field[1], c.value);
    const std::string path = dir / "patched.flac";
    WriteFile(path, bytes);
    FlacDecoder decoder(path);
    EXPECT_EQ(decoder.IsValid(), *c.warning == '\0');
    if (*c.warning != '\0') {
      // Comparing the whole list demands exactly this one warning, so a second complaint about the
      // same file would fail the test.
      EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"), std::vector<std::string>{c.warning});
    } else {
      EXPECT_EQ(log.Count(google::GLOG_WARNING, "Audio"), 0);
      // Compares the array's address to tell which field was patched. A changed sample rate leaves
      // the length at 0.2 s * 44100 = 8820 frames. The cast loses nothing, because the totals
      // accepted here fit in 32 bits.
      EXPECT_EQ(decoder.GetLengthInFrames(),
                static_cast<std::uint32_t>(c.field == streaminfo::kTotalSamples ? c.value : 8820));
    }
  }
}

TEST_F(FlacDecoderTest, BrokenFilesGiveAnInvalidDecoderWithAWarning) {
  const std::string clean = ReadFile(MakeFlac(dir.str(), "a.flac", 2, 16, 0.5));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string randomBytes(20000, '\0');
  std::mt19937 random(7);
  for (char& c : randomBytes) c = static_cast<char>(random());
  // The 20 bytes of the second case end inside STREAMINFO: 4 for the marker, 4 for the block
  // header and 12 of the block's 34. The last case is a well-formed file of another format.
  const Case cases[] = {
      {"empty.flac", ""},
      {"header only.flac", clean.substr(0, 20)},
      {"text.flac", std::string(5000, 'x')},
      {"random.flac", randomBytes},
      {"wave.flac", ReadFile(MakeWav(dir.str(), "w.wav", 2, 16, 0.2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    WriteFile(dir / c.name, c.bytes);
    FlacDecoder decoder(dir / c.name);
    EXPECT_FALSE(decoder.IsValid());
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
              std::vector<std::string>{"Unsupported file: Uninitialized decoder"});
    AudioBuffer buffer(2, 100);
    // An invalid decoder must still answer a Read, and with false, so a caller that skipped
    // IsValid gets a failure and not a crash.
    EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
  }
  // A missing file too.
  FlacDecoder missing(dir / "missing.flac");
  EXPECT_FALSE(missing.IsValid());
}

// The failing libFLAC step and the state it left the decoder in, as two INFO lines.
TEST_F(FlacDecoderTest, AFailedOpenReportsTheStepAndTheDecoderState) {
  WriteFile(dir / "empty.flac", "");
  FlacDecoder decoder(dir / "empty.flac");
  // The empty file gets through the opening step, so the reported failure is that of reading the
  // metadata, with the decoder already at the end of the stream.
  EXPECT_EQ(log.Texts(google::GLOG_INFO, "Audio"),
            (std::vector<std::string>{
                "FAILED, FLAC__stream_decoder_process_until_end_of_metadata() FAILED",
                ", 4 FLAC__STREAM_DECODER_END_OF_STREAM"}));
  EXPECT_FALSE(decoder.IsValid());
}

TEST_F(FlacDecoderTest, ATruncatedFileReadsWhatIsThereAndSilenceAfter) {
  const std::string path = MakeFlac(dir.str(), "a.flac", 2, 16, 2.0, "-b 4096");
  const std::string clean = ReadFile(path);
  const std::vector<std::uint64_t> offsets = FlacFrameOffsets(path);
  // Cut in the middle of frame 10.
  const std::string cut = dir / "cut.flac";
  // The midpoint of two neighbouring frame offsets lies inside frame 10, which keeps its header
  // but loses its end and its checksum.
  WriteFile(cut, clean.substr(0, (offsets[10] + offsets[11]) / 2));
  FlacDecoder decoder(cut);
  // STREAMINFO is intact and still claims the full 88200 frames, so the decoder is valid and
  // DecodeAll asks for the part that was cut off as well.
  ASSERT_TRUE(decoder.IsValid());
  const Decoded decoded = DecodeAll(decoder);
  EXPECT_GT(decoded.failedReads, 0);
  std::vector<std::int32_t> expected = FlacToolDecode(path, 16, 2);
  // Ten stereo blocks, 2 * 4096 * 10 = 81920 integers, stay as they were. All of frame 10 is
  // expected as silence, including the half whose bytes are still in the file.
  std::fill(expected.begin() + 2 * 4096 * 10, expected.end(), 0);
  ExpectScaled(decoded, expected, 16, 2);
}

TEST_F(FlacDecoderTest, AReadAcrossTheEndDeliversTheRestAsSilence) {
  const std::string path = MakeFlac(dir.str(), "a.flac", 1, 16, 0.5);
  FlacDecoder decoder(path);
  const std::uint64_t length = decoder.GetLengthInFrames();
  AudioBuffer buffer(2, 1000);
  // The 0.25 in the second channel shows that Read writes there: first the copy of the mono
  // samples, then real zeros beyond the end.
  std::fill(buffer.GetChannel(1), buffer.GetChannel(1) + 1000, 0.25f);
  // Ten of the 1000 frames exist. The answer is false because the request is not fully covered,
  // yet those ten must be delivered.
  EXPECT_FALSE(decoder.Read(static_cast<std::int64_t>(length - 10), AudioBufferView(buffer)));
  const auto full = FlacToolDecode(path, 16, 1);
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(buffer.GetChannel(1)[k], Expected(full[length - 10 + k], 16));
  EXPECT_TRUE(std::all_of(buffer.GetChannel(1) + 10, buffer.GetChannel(1) + 1000,
                          [](float v) { return v == 0.0f; }));
}

}  // namespace
}  // namespace corvane::audio::test
