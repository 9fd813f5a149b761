// MP3Decoder through the decoder interface: format answers, sequential and repositioned reads,
// the carry-over between reads, the desynchronisation check, and files it refuses.

#include "corvane/audio/decoder/mp3_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "corvane/audio/decoder/decoder_choice.h"
#include "mpeg_fixtures.h"
#include "support/log_capture.h"

namespace corvane::audio {
namespace {

using mp3::test::Lame;
using mp3::test::MakeWav;
using mp3::test::ReadBytes;

struct Decoded {
  std::vector<float> left;
  std::vector<float> right;
};

// Reads frames [start, start + count) with one Read.
Decoded ReadRange(AudioDecoder& decoder, std::int64_t start, std::int64_t count,
                  bool* ok = nullptr) {
  Decoded out;
  // The fill value shows up any sample that Read leaves unwritten, so a test that finds zeros
  // knows that Read wrote them.
  out.left.assign(static_cast<std::size_t>(count), 7.0f);
  out.right.assign(static_cast<std::size_t>(count), 7.0f);
  float* channels[] = {out.left.data(), out.right.data()};
  const bool result =
      decoder.Read(start, AudioBufferView(channels, 2, static_cast<std::uint64_t>(count)));
  if (ok != nullptr) *ok = result;
  return out;
}

// Uses a new decoder and one Read from 0, so no repositioning is involved. The result of Read is
// not reported; a refused file has length 0 and gives empty vectors.
Decoded DecodeAll(const std::string& path) {
  MP3Decoder decoder(path);
  return ReadRange(decoder, 0, decoder.GetLengthInFrames());
}

// The encoded files and the reference decode are made once for the suite and shared by its tests,
// which must not alter them. A test that needs damaged bytes works on its own copy in memory.
class MP3DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir();
    const std::string stereo = MakeWav(*dir_, "s.wav", 44100, 2, 3.0);
    const std::string mono = MakeWav(*dir_, "m.wav", 22050, 1, 2.0);
    // -V 2 makes the frames lean on the bit reservoir.
    vbr_ = Lame(*dir_, stereo, "-V 2", "vbr.mp3");
    // -t leaves out LAME's info frame, so frame 0 is already audio, which
    // FramesWhoseBitReadsPassTheBodyAreSilent counts on. The file from -V 2 keeps its info frame,
    // as InfoFrameIsOneFrameOfSilence needs.
    cbr_ = Lame(*dir_, stereo, "-t -b 128", "cbr.mp3");
    mono_ = Lame(*dir_, mono, "-b 32", "mono.mp3");
    // This one sequential decode is what the block and repositioned reads are compared with, so
    // vbr_ must exist first.
    reference_ = new Decoded(DecodeAll(vbr_));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
    dir_ = nullptr;
  }
  // Pointers let googletest create these objects when the suite starts and delete them when it
  // ends, outside static initialisation and destruction.
  static corvane::test::TempDir* dir_;
  static std::string vbr_;
  static std::string cbr_;
  static std::string mono_;
  static Decoded* reference_;
};

corvane::test::TempDir* MP3DecoderTest::dir_ = nullptr;
std::string MP3DecoderTest::vbr_;
std::string MP3DecoderTest::cbr_;
std::string MP3DecoderTest::mono_;
Decoded* MP3DecoderTest::reference_ = nullptr;

TEST_F(MP3DecoderTest, AnswersTheFormatQueries) {
  // The capture starts before the decoder is built, because opening a good file must log nothing.
  corvane::test::LogCapture log;
  MP3Decoder cbr(cbr_);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(cbr.IsValid());
  EXPECT_EQ(cbr.GetSampleRate(), 44100.0);
  EXPECT_EQ(cbr.GetNumChannels(), 2u);
  EXPECT_EQ(cbr.GetBitRate(), 128000);
  // Integer division: 128000 / 44100 gives 2, the compressed bits per sample frame rather than the
  // depth of the output.
  EXPECT_EQ(cbr.GetBitsPerSample(), 128000 / 44100);
  // Length counts sample frames, 1152 for each MPEG-1 Layer III frame. A whole multiple means that
  // the encoder's delay and padding are not trimmed.
  EXPECT_EQ(cbr.GetLengthInFrames() % 1152, 0u);
  EXPECT_GE(cbr.GetLengthInFrames(), 3u * 44100u);

  MP3Decoder mono(mono_);
  EXPECT_TRUE(mono.IsValid());
  EXPECT_EQ(mono.GetSampleRate(), 22050.0);
  EXPECT_EQ(mono.GetNumChannels(), 1u);
  // 22.05 kHz is an MPEG-2 rate, where a Layer III frame holds 576 samples per channel instead of
  // 1152.
  EXPECT_EQ(mono.GetLengthInFrames() % 576, 0u);
}

// The extension decides, in any mix of upper and lower case, and only its last part counts in a
// name such as a.b.Mp3.
TEST_F(MP3DecoderTest, ChosenForMp3Paths) {
  for (const char* name : {"song.mp3", "SONG.MP3", "a.b.Mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = *dir_ / name;
    corvane::test::Run("cp '" + cbr_ + "' '" + path + "'");
    const auto decoder = CreateDecoder(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_NE(dynamic_cast<MP3Decoder*>(decoder.get()), nullptr);
    EXPECT_TRUE(decoder->IsValid());
  }
}

TEST_F(MP3DecoderTest, RefusedFilesAreInvalidAndReadAsSilence) {
  const std::string tagOnly = *dir_ / "tag_only.mp3";
  mp3::test::WriteBytes(tagOnly, mp3::test::MakeId3v2Tag(3, 5000, false));
  // An eleven-bit sync turns up by chance about once in 2048 byte positions, so 2 MiB of noise
  // holds roughly a thousand. A lone sync must therefore not be enough to accept a file.
  const std::string noise = *dir_ / "noise.mp3";
  mp3::test::WriteBytes(noise, mp3::test::RandomBytes(2 << 20, 9));
  const std::string wav = *dir_ / "renamed.mp3";
  corvane::test::Run("cp '" + *dir_ / "s.wav" + "' '" + wav + "'");
  for (const std::string& path : {tagOnly, noise, wav, *dir_ / "missing.mp3"}) {
    SCOPED_TRACE(path);
    corvane::test::LogCapture log;
    MP3Decoder decoder(path);
    // The missing file is never created and has a warning of its own; the other three open but
    // hold no usable frames.
    const bool missing = path == *dir_ / "missing.mp3";
    EXPECT_TRUE(
        log.Contains(google::GLOG_WARNING,
                     std::string(missing ? "[Audio] MP3 file could not be opened: "
                                         : "[Audio] MP3 file holds no MPEG audio frames: ") +
                         path));
    // One refusal gives one warning, with no further message from the scan.
    EXPECT_EQ(log.Count(google::GLOG_WARNING, "Audio"), 1);
    EXPECT_FALSE(decoder.IsValid());
    EXPECT_EQ(decoder.GetLengthInFrames(), 0u);
    EXPECT_EQ(decoder.GetSampleRate(), 0.0);
    EXPECT_EQ(decoder.GetBitsPerSample(), 0);
    EXPECT_EQ(decoder.GetNumChannels(), 0u);
    bool ok = true;
    // A refused decoder can still be read: Read returns false and overwrites the fill of ReadRange
    // with zeros.
    const Decoded out = ReadRange(decoder, 0, 3000, &ok);
    EXPECT_FALSE(ok);
    for (float x : out.left) ASSERT_EQ(x, 0.0f);
    for (float x : out.right) ASSERT_EQ(x, 0.0f);
  }
}

// A sound of one or two frames with an ID3v1 tag: nothing but the tag follows its first frame.
TEST_F(MP3DecoderTest, ShortSongsWithATrailingTagPlay) {
  // At 44.1 kHz these are 44 and 441 samples, both shorter than one frame of 1152.
  for (const double seconds : {0.001, 0.01}) {
    SCOPED_TRACE(seconds);
    const std::string name = std::to_string(seconds);
    const std::string wav = MakeWav(*dir_, "short" + name + ".wav", 44100, 2, seconds);
    const std::string tagged =
        Lame(*dir_, wav, "-t --id3v1-only --tt Title", "tagged" + name + ".mp3");
    ASSERT_FALSE(tagged.empty());
    const auto bytes = ReadBytes(tagged);
    ASSERT_GT(bytes.size(), 128u);
    // An ID3v1 tag is the last 128 bytes and starts with TAG. The check makes sure that lame wrote
    // one, since without it the cut below would remove audio.
    ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    const std::string untagged = *dir_ / ("untagged" + name + ".mp3");
    mp3::test::WriteBytes(untagged, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 128));

    MP3Decoder decoder(tagged);
    ASSERT_TRUE(decoder.IsValid());
    const std::uint32_t length = decoder.GetLengthInFrames();
    // A scan that insisted on a second frame header to confirm the first would reject a one-frame
    // file, and one that took the tag for audio would get a length different from the untagged
    // copy's.
    EXPECT_TRUE(length == 1152u || length == 2304u) << length;
    MP3Decoder plain(untagged);
    ASSERT_EQ(plain.GetLengthInFrames(), length);
    bool ok = false;
    const Decoded out = ReadRange(decoder, 0, length, &ok);
    EXPECT_TRUE(ok);
    const Decoded expected = ReadRange(plain, 0, length);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
  }
}

TEST_F(MP3DecoderTest, BlockReadsEqualOneWholeRead) {
  const Decoded& whole = *reference_;
  // Guards against an empty reference, with which the loops below would compare nothing.
  ASSERT_GT(whole.left.size(), 100000u);
  // 1152 matches the frame size, 1000 and 4097 leave a changing remainder to carry over, 8192
  // spans several frames, and 1 takes a frame apart over 1152 calls.
  for (int block : {8192, 1152, 1000, 1, 4097}) {
    SCOPED_TRACE(block);
    // A new decoder for each block size starts from clean state, so a mismatch belongs to that
    // size alone.
    MP3Decoder decoder(vbr_);
    const std::int64_t length = decoder.GetLengthInFrames();
    for (std::int64_t start = 0; start < length; start += block) {
      const std::int64_t count = std::min<std::int64_t>(block, length - start);
      bool ok = false;
      const Decoded part = ReadRange(decoder, start, count, &ok);
      ASSERT_TRUE(ok) << start;
      for (std::int64_t k = 0; k < count; ++k) {
        ASSERT_EQ(part.left[k], whole.left[start + k]) << start + k;
        ASSERT_EQ(part.right[k], whole.right[start + k]) << start + k;
      }
      if (block == 1 && start > 20000) break;  // one sample per call: a short stretch suffices
    }
  }
}

// 500 reads at random positions, 1 to 8192 frames long, are bit-identical to the sequential decode.
TEST_F(MP3DecoderTest, RepositionedReadsEqualTheSequentialDecode) {
  const Decoded& whole = *reference_;
  // One decoder serves all the reads, so each also checks that nothing left from the previous
  // position leaks into the next.
  MP3Decoder decoder(vbr_);
  const std::int64_t length = decoder.GetLengthInFrames();
  std::mt19937 random(21);
  // Repositioning decodes from ten frames earlier: the reservoir, overlap and filter memory are
  // rebuilt by the time the wanted frame comes.
  std::vector<std::pair<std::int64_t, std::int64_t>> reads = {
      {20 * 1152 + 5, 3000}, {0, 10}, {11 * 1152, 1152}, {5 * 1152 - 1, 2}, {length - 7, 7}};
  for (int i = 0; i < 500; ++i) {
    const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, length - 1)(random);
    // Start is at most length - 1, so the trimmed count is at least 1 and no read passes the end.
    const std::int64_t count = std::min<std::int64_t>(
        std::uniform_int_distribution<std::int64_t>(1, 8192)(random), length - start);
    reads.emplace_back(start, count);
  }
  for (const auto& [start, count] : reads) {
    SCOPED_TRACE(start);
    bool ok = false;
    const Decoded part = ReadRange(decoder, start, count, &ok);
    ASSERT_TRUE(ok);
    for (std::int64_t k = 0; k < count; ++k) {
      ASSERT_EQ(part.left[k], whole.left[start + k]) << k;
      ASSERT_EQ(part.right[k], whole.right[start + k]) << k;
    }
  }
}

TEST_F(MP3DecoderTest, ReadsAtTheEndAndOutsideTheStream) {
  MP3Decoder decoder(cbr_);
  const std::int64_t length = decoder.GetLengthInFrames();
  const Decoded whole = DecodeAll(cbr_);
  bool ok = false;
  // A read that begins inside the stream succeeds even when it runs past the end: ten real
  // samples, then 990 zeros.
  const Decoded tail = ReadRange(decoder, length - 10, 1000, &ok);
  EXPECT_TRUE(ok);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(tail.left[k], whole.left[length - 10 + k]);
  for (int k = 10; k < 1000; ++k) ASSERT_EQ(tail.left[k], 0.0f);
  for (int k = 10; k < 1000; ++k) ASSERT_EQ(tail.right[k], 0.0f);

  // A negative start fails as a whole, although 99 of the 100 requested frames exist.
  const Decoded before = ReadRange(decoder, -1, 100, &ok);
  EXPECT_FALSE(ok);
  for (float x : before.left) ASSERT_EQ(x, 0.0f);
  const Decoded beyond = ReadRange(decoder, length + 5000, 100, &ok);
  EXPECT_FALSE(ok);
  for (float x : beyond.left) ASSERT_EQ(x, 0.0f);
  // The decoder recovers at a good position.
  const Decoded again = ReadRange(decoder, 1000, 100, &ok);
  EXPECT_TRUE(ok);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(again.left[k], whole.left[1000 + k]);
}

TEST_F(MP3DecoderTest, SingleChannelFilesFillBothChannels) {
  const Decoded out = DecodeAll(mono_);
  // Two seconds at 22.05 kHz are 44100 samples, so an early stop or an empty decode fails here.
  ASSERT_GT(out.left.size(), 20000u);
  float peak = 0.0f;
  for (std::size_t k = 0; k < out.left.size(); ++k) {
    ASSERT_EQ(out.left[k], out.right[k]);
    peak = std::max(peak, std::fabs(out.left[k]));
  }
  EXPECT_GT(peak, 0.1f);
  // A one-channel view gets the same first channel.
  MP3Decoder decoder(mono_);
  std::vector<float> only(5000, 9.0f);
  float* channels[] = {only.data()};
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(channels, 1, only.size())));
  for (std::size_t k = 0; k < only.size(); ++k) ASSERT_EQ(only[k], out.left[k]);
}

TEST_F(MP3DecoderTest, InfoFrameIsOneFrameOfSilence) {
  MP3Decoder decoder(vbr_);
  const Decoded& whole = *reference_;
  // The info frame counts towards the length and so shifts the audio by 1152 samples. The search
  // for sound covers the three frames after it.
  for (int k = 0; k < 1152; ++k) ASSERT_EQ(whole.left[k], 0.0f);
  float peak = 0.0f;
  for (int k = 1152; k < 1152 * 4; ++k) peak = std::max(peak, std::fabs(whole.left[k]));
  EXPECT_GT(peak, 0.01f);
}

// Bytes that change under the decoder after its scan: the frame read no longer matches the frame
// table, so the next Read fails with silence and the one after repositions.
TEST_F(MP3DecoderTest, DesynchronisationIsReportedAndRepaired) {
  const std::string wav = MakeWav(*dir_, "long.wav", 44100, 2, 4.0);
  const std::string path = Lame(*dir_, wav, "-t -b 320", "c320.mp3");
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  // Decoded from the file before the copy in memory is damaged, so it stays a sound reference.
  const Decoded whole = DecodeAll(path);
  // The test relies on the stream reading this vector in place, so that later changes reach the
  // decoder. The vector must outlive the decoder and must not be resized.
  MP3Decoder decoder(std::make_unique<mp3::Mp3MemoryStream>(bytes.data(), bytes.size()),
                     &mp3::MakeLayerDecoder);
  ASSERT_TRUE(decoder.IsValid());
  const auto offsets = decoder.Scan().FrameOffsets();
  ASSERT_GT(offsets.size(), 140u);
  // Frame 100 lies beyond the block the reader holds from the start: its header is destroyed.
  for (int i = 0; i < 4; ++i) bytes[offsets[100] + i] = 0;

  int failures = 0;
  std::int64_t failedAt = -1;
  // Frame 100 starts at sample 115200, inside the read that begins at 28 * 4096 = 114688.
  for (std::int64_t start = 0; start < 110 * 1152; start += 4096) {
    bool ok = false;
    const Decoded part = ReadRange(decoder, start, 4096, &ok);
    if (!ok) {
      ++failures;
      if (failedAt < 0) failedAt = start;
      for (float x : part.left) ASSERT_EQ(x, 0.0f);
    }
  }
  // The number of failures is left open, because a repositioned read whose pre-roll crosses frame
  // 100 may fail again. The position check rules out a failure well before the damage.
  EXPECT_GE(failures, 1);
  EXPECT_GT(failedAt, 90 * 1152);
  // A read whose pre-roll starts after the damage decodes as before.
  bool ok = false;
  // Ten frames of pre-roll before frame 115 begin at frame 105, past the destroyed header.
  const Decoded later = ReadRange(decoder, 115 * 1152 + 3, 2000, &ok);
  EXPECT_TRUE(ok);
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(later.left[k], whole.left[115 * 1152 + 3 + k]);
}

}  // namespace
}  // namespace corvane::audio

namespace corvane::audio {
namespace {

// A layer decoder that reads past the end of every frame's body before it writes a full frame of
// ones: such frames must come out as silence.
class OverreadingLayer final : public mp3::LayerDecoder {
 public:
  explicit OverreadingLayer(int channels) : channels_(channels) {}
  // Writes ones even after reading too far and returns a normal sample count, so the only sign of
  // trouble is the reader's overrun state. MP3Decoder has to check that itself and replace the
  // output.
  int DecodeFrame(mp3::FrameReader& reader, mp3::FrameHeader&, float* outputs[2]) override {
    // Counted before the test, so the calls are numbered from 1 and the third, sixth and ninth
    // read too far.
    ++frames;
    if (frames % 3 == 0) {
      while (!reader.Overrun()) reader.GetBits(16);
    }
    for (int c = 0; c < channels_; ++c) std::fill(outputs[c], outputs[c] + 1152, 1.0f);
    return 1152 * channels_;
  }
  int frames = 0;

 private:
  int channels_;
};

// Has the form of MakeLayerDecoder so that it can take its place. The synthesis filters go unused
// because the layer writes finished samples itself.
std::unique_ptr<mp3::LayerDecoder> MakeOverreadingLayer(const mp3::StreamFormat& format,
                                                        mp3::SynthesisFilter&,
                                                        mp3::SynthesisFilter*) {
  return std::make_unique<OverreadingLayer>(format.channels);
}

TEST_F(MP3DecoderTest, FramesWhoseBitReadsPassTheBodyAreSilent) {
  const auto bytes = ReadBytes(cbr_);
  MP3Decoder decoder(std::make_unique<mp3::Mp3MemoryStream>(bytes.data(), bytes.size()),
                     &MakeOverreadingLayer);
  ASSERT_TRUE(decoder.IsValid());
  // One Read from 0 calls the layer once per frame in order, which keeps its count in step with
  // the loop.
  const Decoded out = ReadRange(decoder, 0, 9 * 1152);
  for (int frame = 0; frame < 9; ++frame) {
    // Frames 2, 5 and 8 are silent. Their neighbours must stay at one, so an overrun must not
    // carry into the next frame.
    const float expected = (frame + 1) % 3 == 0 ? 0.0f : 1.0f;
    for (int k = frame * 1152; k < (frame + 1) * 1152; ++k) {
      ASSERT_EQ(out.left[k], expected) << k;
      ASSERT_EQ(out.right[k], expected) << k;
    }
  }
}

}  // namespace
}  // namespace corvane::audio
