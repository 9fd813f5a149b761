/*
 * Feeds WAV files held in memory to the reader and checks which headers it accepts, how stored
 * samples become floats and what it delivers outside the data. Files come either from sox, whose
 * own output serves as the reference, or from hand-built chunks where one field or size is bent on
 * purpose. The reader parses on construction, Validate judges the format, and Read validates again
 * by itself, so a refused file warns once per call. Output buffers start with a marker value,
 * which tells frames set to silence from frames left untouched.
 */
#include "corvane/audio/decoder/wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "decoder/wav_test_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

using test::Bytes;
using test::Chunk;
using test::FmtChunk;
using test::Riff;

// Texts as the capture gives them for the "Audio" channel, without the channel prefix.
const std::string kFormatFailure = "Failed to read wav, invalid file format.";

// Two planar channels of the given length, filled with a marker value so untouched frames show.
struct Output {
  // The marker 42 lies far outside the sample range, so a frame the reader skipped cannot pass for
  // silence or sound.
  explicit Output(std::uint64_t frames) : buffer(2, frames) {
    for (int c = 0; c < 2; ++c) std::fill_n(buffer.GetChannel(c), frames, 42.0f);
  }
  AudioBufferView View() { return AudioBufferView(buffer); }
  float At(int channel, std::uint64_t frame) const { return buffer.GetChannel(channel)[frame]; }
  AudioBuffer buffer;
};

// The reader takes the bytes of a file, not its path, so files made by sox are loaded whole first.
Bytes ReadBytes(const std::string& path) { return test::ToBytes(corvane::test::ReadFile(path)); }

// The sample value of one stored sample by the reader's conversion rules, written out here
// independently of the reader.
float Reference(const std::uint8_t* p, int bits, bool isFloat) {
  if (isFloat && bits == 32) {
    float v;
    // Copied rather than cast, since a sample inside the byte array need not be aligned for a
    // float.
    std::memcpy(&v, p, 4);
    return v;
  }
  if (isFloat) {
    double v;
    std::memcpy(&v, p, 8);
    return static_cast<float>(v);
  }
  // 8-bit samples are unsigned with 128 as zero. Dividing by 127 maps 255 to 1.0 and lets 0 fall
  // slightly below -1, to -128/127.
  if (bits == 8) return static_cast<float>(p[0] - 128) / 127.0f;
  // The cast to a signed 16-bit value restores the sign: bytes FF FF become -1 and give -1/32768.
  if (bits == 16) return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
  std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
  // Extends the sign of a 24-bit value: bytes FF FF FF are 0xFFFFFF, and minus 0x1000000 that is
  // -1.
  if (v & 0x800000) v -= 0x1000000;
  // The divisor is the largest positive 24-bit value, so that value gives 1.0 and the lowest falls
  // just below -1.
  return static_cast<float>(v) / 8388607.0f;
}

// One format to try: bits, encoding and channels go into the sox command, and type is what the
// reader must report for them.
struct SoxCase {
  const char* name;
  int bits;
  const char* encoding;
  int channels;
  WavReader::SampleType type;
};

// Holds no state; it exists so that the test below can be instantiated once per SoxCase.
class WavReaderSoxFiles : public testing::TestWithParam<SoxCase> {};

// A sox file is read frame for frame as the conversion rules say, from the stored bytes (which
// sox gives back as raw data), in one read and in blocks that continue each other.
TEST_P(WavReaderSoxFiles, ReadsEverySampleByTheConversionRules) {
  const SoxCase& c = GetParam();
  corvane::test::TempDir dir;
  const std::string wav = dir / "in.wav";
  const std::string raw = dir / "in.raw";
  std::ostringstream make;
  // The raw file is converted from the finished wav instead of being synthesized again, so both
  // hold the same noise samples.
  make << "sox -n -r 44100 -b " << c.bits << " -e " << c.encoding << " -c " << c.channels << " '"
       << wav << "' synth 0.05 whitenoise sine 1000 sine 300 vol 0.99 && sox '" << wav
       << "' -t raw '" << raw << "'";
  ASSERT_EQ(corvane::test::Run(make.str()), 0);
  const Bytes samples = ReadBytes(raw);
  const int sampleSize = c.bits / 8;
  // Integer division of the raw bytes by the frame size: four 16-bit channels take 8 bytes a
  // frame.
  const std::uint64_t frames = samples.size() / (sampleSize * c.channels);
  // 0.05 s at 44100 Hz is about 2205 frames. The bound keeps an empty or cut sox result from
  // passing without comparing much.
  ASSERT_GT(frames, 2000u);

  WavReader reader(ReadBytes(wav));
  ASSERT_TRUE(reader.Validate());
  EXPECT_EQ(reader.GetNumChannels(), c.channels);
  EXPECT_EQ(reader.GetSampleRate(), 44100u);
  EXPECT_EQ(reader.GetBitsPerSample(), c.bits);
  EXPECT_EQ(reader.GetSampleType(), c.type);
  ASSERT_EQ(reader.GetNumFrames(), frames);

  Output whole(frames);
  ASSERT_TRUE(reader.Read(0, whole.View()));
  bool isFloat = std::string(c.encoding) == "floating-point";
  std::uint64_t mismatches = 0;
  for (std::uint64_t k = 0; k < frames; ++k) {
    const std::uint8_t* frame = samples.data() + k * sampleSize * c.channels;
    const float left = Reference(frame, c.bits, isFloat);
    // A mono sample is expected in both outputs. With four channels the first two are expected and
    // the others are left out.
    const float right = c.channels > 1 ? Reference(frame + sampleSize, c.bits, isFloat) : left;
    // Compares bit patterns, so a zero of the wrong sign counts as a mismatch, which == would let
    // through.
    mismatches += std::memcmp(&left, &whole.buffer.GetChannel(0)[k], 4) != 0;
    mismatches += std::memcmp(&right, &whole.buffer.GetChannel(1)[k], 4) != 0;
  }
  EXPECT_EQ(mismatches, 0u);

  // Blocks of 777 frames from frame 0 on give the same samples.
  Output blocks(frames);
  // With 2205 frames the blocks start at 0, 777 and 1554, and the last asks for 777 where 651
  // remain.
  for (std::uint64_t start = 0; start < frames; start += 777) {
    const auto view = AudioBufferView::FrameRange(blocks.View(), start, 777);
    ASSERT_TRUE(reader.Read(static_cast<std::int64_t>(start), view));
  }
  // Equal bytes in both channels show that a read depends on its start frame and not on the reads
  // before it.
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(0,
              std::memcmp(blocks.buffer.GetChannel(ch), whole.buffer.GetChannel(ch), frames * 4));
  }

  // Where sox's own float conversion agrees with the rules (16-bit integers divided by 32768),
  // its float output is the same, sample for sample.
  if (c.bits == 16) {
    const std::string f32 = dir / "out.f32";
    ASSERT_EQ(corvane::test::Run("sox '" + wav + "' -e floating-point -b 32 -t raw '" + f32 + "'"),
              0);
    const Bytes sox = ReadBytes(f32);
    ASSERT_EQ(sox.size(), frames * c.channels * 4);
    std::uint64_t differ = 0;
    for (std::uint64_t k = 0; k < frames; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        float v;
        // The smaller of ch and channels - 1 picks the source: a mono file uses channel 0 twice,
        // and wider files use channels 0 and 1.
        std::memcpy(&v, sox.data() + (k * c.channels + std::min(ch, c.channels - 1)) * 4, 4);
        differ += v != whole.At(ch, k);
      }
    }
    EXPECT_EQ(differ, 0u);
  }
}

// The name of each case becomes the suffix of its test, so names must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavReaderSoxFiles,
    testing::Values(SoxCase{"u8_mono", 8, "unsigned-integer", 1, WavReader::SampleType::kPcm8},
                    SoxCase{"u8_stereo", 8, "unsigned-integer", 2, WavReader::SampleType::kPcm8},
                    SoxCase{"s16_mono", 16, "signed-integer", 1, WavReader::SampleType::kPcm16},
                    SoxCase{"s16_stereo", 16, "signed-integer", 2, WavReader::SampleType::kPcm16},
                    SoxCase{"s24_mono", 24, "signed-integer", 1, WavReader::SampleType::kPcm24},
                    SoxCase{"s24_stereo", 24, "signed-integer", 2, WavReader::SampleType::kPcm24},
                    SoxCase{"f32_mono", 32, "floating-point", 1, WavReader::SampleType::kFloat32},
                    SoxCase{"f32_stereo", 32, "floating-point", 2, WavReader::SampleType::kFloat32},
                    SoxCase{"f64_stereo", 64, "floating-point", 2, WavReader::SampleType::kFloat64},
                    SoxCase{"s16_four_channels", 16, "signed-integer", 4,
                            WavReader::SampleType::kPcm16}),
    [](const testing::TestParamInfo<SoxCase>& info) { return std::string(info.param.name); });

TEST(WavReader, SampleRateUpTo96kHz) {
  corvane::test::TempDir dir;
  struct Case {
    std::uint32_t rate;
    bool valid;
  };
  // The two rates lie on either side of the limit: 96000 is still accepted, 96001 is not.
  for (const Case c : {Case{96000, true}, Case{96001, false}}) {
    SCOPED_TRACE(c.rate);
    const std::string wav = dir / (std::to_string(c.rate) + ".wav");
    ASSERT_EQ(corvane::test::Run("sox -n -r " + std::to_string(c.rate) + " -b 16 -c 2 '" + wav +
                                 "' synth 0.01 sine 440"),
              0);
    corvane::test::LogCapture log;
    WavReader reader(ReadBytes(wav));
    // The rate is available before Validate runs, and a refused file still reports the rate it was
    // stored with.
    EXPECT_EQ(reader.GetSampleRate(), c.rate);
    EXPECT_EQ(reader.Validate(), c.valid);
    Output out(100);
    // Read gives the same verdict as Validate and adds its own failure text, which is looked for
    // below.
    EXPECT_EQ(reader.Read(0, out.View()), c.valid);
    EXPECT_EQ(log.Contains(google::GLOG_WARNING,
                           "[Audio] Unsupported file: Sample rate greater than 96kHz"),
              !c.valid);
    EXPECT_EQ(log.Contains(google::GLOG_WARNING, "[Audio] " + kFormatFailure), !c.valid);
  }
}

TEST(WavReader, ThirtyTwoBitIntegersAreRefused) {
  corvane::test::TempDir dir;
  const std::string wav = dir / "i32.wav";
  ASSERT_EQ(corvane::test::Run("sox -n -r 44100 -b 32 -e signed-integer -c 2 '" + wav +
                               "' synth 0.01 sine 440"),
            0);
  corvane::test::LogCapture log;
  WavReader reader(ReadBytes(wav));
  EXPECT_FALSE(reader.Validate());
  // A single warning, because Validate is called once and Read not at all.
  EXPECT_EQ(
      log.Texts(google::GLOG_WARNING, "Audio"),
      std::vector<std::string>{"Unsupported file: PCM data must be 8, 16, or 24 bits per sample"});
}

// Every check of Validate, in its order: each header breaks exactly one rule.
TEST(WavReader, ValidateNamesTheFirstBrokenRule) {
  using test::Format;
  // A header with one broken rule, and the warning expected for it.
  struct Case {
    const char* warning;
    Bytes file;
  };
  // The payload is the same throughout, so the format chunk alone decides between the cases built
  // with it.
  const Bytes data = Chunk("data", Bytes(16, 0x11));
  auto with = [&](Format f) { return Riff({FmtChunk(f), data}); };
  Format noChannels;
  noChannels.channels = 0;
  Format noRate;
  noRate.rate = 0;
  Format fastRate;
  fastRate.rate = 96001;
  Format noBits;
  noBits.bits = 0;
  Format noAlign;  // 4-bit mono: the missing alignment is computed as 0
  noAlign.channels = 1;
  noAlign.bits = 4;
  noAlign.align = 0;
  Format mismatch;
  // Two 16-bit channels need 4 bytes a frame, so 6 contradicts the other fields.
  mismatch.align = 6;
  Format pcm32;
  pcm32.bits = 32;
  // Two channels of 4 bytes make 8, so the alignment check passes and the bit depth is what gets
  // refused.
  pcm32.align = 8;
  Format pcm12;
  pcm12.bits = 12;
  // 12 bits divided by 8 in whole numbers is 1 byte, times two channels 2. The alignment therefore
  // passes and the bit depth is refused.
  pcm12.align = 2;
  Format float16;
  float16.tag = 3;
  Format adpcm;
  adpcm.tag = 2;
  // The chunk stops after 6 bytes, halfway through the four-byte sample rate, and no data chunk
  // follows.
  Bytes truncatedFmt = Riff({Chunk("fmt ", Bytes{1, 0, 2, 0, 0x44, 0xAC})});

  const Case cases[] = {
      {"Unsupported file: Invalid file stream", truncatedFmt},
      {"Unsupported file: Invalid channel count", with(noChannels)},
      {"Unsupported file: Sample rate invalid", with(noRate)},
      {"Unsupported file: Sample rate greater than 96kHz", with(fastRate)},
      {"Unsupported file: Bits per sample invalid", with(noBits)},
      {"Unsupported file: Block alignment invalid", with(noAlign)},
      {"Unsupported file: Block alignment mismatch", with(mismatch)},
      {"Unsupported file: PCM data must be 8, 16, or 24 bits per sample", with(pcm32)},
      {"Unsupported file: PCM data must be 8, 16, or 24 bits per sample", with(pcm12)},
      {"Unsupported file: Floating-point data must be 32 or 64 bits per sample", with(float16)},
      {"Unsupported file: Only PCM or floating-point formats supported", with(adpcm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    corvane::test::LogCapture log;
    WavReader reader(c.file);
    EXPECT_FALSE(reader.Validate());
    Output out(4);
    EXPECT_FALSE(reader.Read(0, out.View()));
    // The marker is still there: a refused Read leaves the buffer as it was, unlike a read past
    // the end, which clears it.
    EXPECT_EQ(out.At(0, 0), 42.0f);
    const std::string warning = c.warning;
    // The first warning comes from Validate, the second from the check inside Read, and the last
    // from Read giving up.
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
              (std::vector<std::string>{warning, warning, kFormatFailure}));
  }
}

TEST(WavReader, WrongRiffOrWaveIdIsReported) {
  Bytes riff = Riff({FmtChunk({}), Chunk("data", Bytes(8, 0))});
  Bytes rifx = riff;
  // Byte 3 is the last letter of "RIFF". Byte 11 is the last of "WAVE", which follows the four
  // size bytes.
  rifx[3] = 'X';
  Bytes wavf = riff;
  wavf[11] = 'F';
  struct Case {
    const char* warning;
    Bytes file;
  };
  for (const Case& c : {Case{"Unsupported file : This file has invalid RIFF ID", rifx},
                        Case{"Unsupported file : This file has invalid WAVE ID", wavf}}) {
    SCOPED_TRACE(c.warning);
    corvane::test::LogCapture log;
    WavReader reader(c.file);
    // Neither Validate nor Read has been called, so the warning comes from the constructor.
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"), std::vector<std::string>{c.warning});
  }
}

// Builds a mono file with one byte per frame, so the values given are the frames in order.
Bytes Mono8(std::initializer_list<std::uint8_t> samples) {
  test::Format f;
  f.channels = 1;
  f.bits = 8;
  f.align = 1;
  return Riff({FmtChunk(f), Chunk("data", Bytes(samples))});
}

TEST(WavReader, EightBitMonoGoesIntoBothChannels) {
  WavReader reader(Mono8({255, 0, 128, 1}));
  ASSERT_TRUE(reader.Validate());
  Output out(4);
  ASSERT_TRUE(reader.Read(0, out.View()));
  // Worked through the 8-bit rule: (255 - 128) / 127 = 1, (0 - 128) / 127 = -128/127, 128 gives 0
  // and 1 gives -1.
  const float expected[] = {1.0f, -128.0f / 127.0f, 0.0f, -127.0f / 127.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.At(0, k), expected[k]) << k;
    EXPECT_EQ(out.At(1, k), expected[k]) << k;
  }
}

TEST(WavReader, SixtyFourBitFloatIsRoundedToFloat) {
  test::Format f;
  f.tag = 3;
  f.channels = 1;
  f.bits = 64;
  f.align = 8;
  // 0.1 and -1/3 have to be rounded, 2.5 is exact, and 1e-40 is below the normal float range, so
  // it also shows that tiny values are not dropped to zero.
  const double values[] = {0.1, -1.0 / 3.0, 1e-40, 2.5};
  Bytes payload(sizeof values);
  std::memcpy(payload.data(), values, sizeof values);
  WavReader reader(Riff({FmtChunk(f), Chunk("data", payload)}));
  Output out(4);
  // Validate is not called first: Read does its own check.
  ASSERT_TRUE(reader.Read(0, out.View()));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out.At(1, k), static_cast<float>(values[k])) << k;
}

// After a chunk of odd size a zero pad byte is skipped, and a non-zero byte there is the first
// byte of the next chunk's id: both layouts find the data.
TEST(WavReader, OddSizedChunksWithAndWithoutPadByte) {
  test::Format f;
  f.channels = 1;
  f.bits = 8;
  f.align = 1;
  const Bytes data = Chunk("data", Bytes{255, 128, 0});  // odd too
  Bytes padded = Chunk("LIST", Bytes{'a', 'b', 'c'});
  padded.push_back(0);
  const Bytes unpadded = Chunk("LIST", Bytes{'a', 'b', 'c'});
  Bytes paddedData = data;
  paddedData.push_back(0);
  // The layouts are: both odd chunks padded, neither padded, and a padded chunk ahead of the
  // format with the data ending the file without a pad.
  for (const Bytes& file :
       {Riff({FmtChunk(f), padded, paddedData}), Riff({FmtChunk(f), unpadded, data}),
        Riff({padded, FmtChunk(f), data})}) {
    corvane::test::LogCapture log;
    WavReader reader(file);
    ASSERT_TRUE(reader.Validate());
    ASSERT_EQ(reader.GetNumFrames(), 3u);
    Output out(3);
    ASSERT_TRUE(reader.Read(0, out.View()));
    // Stored 255, 128 and 0 give these values only if the data starts at the right byte; a shift
    // by one would show at once.
    EXPECT_EQ(out.At(0, 0), 1.0f);
    EXPECT_EQ(out.At(0, 1), 0.0f);
    EXPECT_EQ(out.At(0, 2), -128.0f / 127.0f);
    EXPECT_EQ(log.Count(google::GLOG_WARNING, "Audio"), 0);
  }
}

// The frame count is taken when the data chunk is met: before the format is known it is 0, and
// the reader then delivers silence.
// The chunks of a RIFF file, each with its pad byte, in file order.
std::vector<Bytes> SplitChunks(const Bytes& file) {
  std::vector<Bytes> chunks;
  // Starts behind the 12 bytes of RIFF id, size and WAVE id, and goes on while a full 8-byte chunk
  // header fits. Fewer bytes at the end are dropped.
  for (std::size_t pos = 12; pos + 8 <= file.size();) {
    // The top byte is made unsigned before the shift by 24, which could otherwise run into the
    // sign bit of an int.
    const std::uint32_t size = file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 |
                               static_cast<std::uint32_t>(file[pos + 7]) << 24;
    // size & 1 adds the pad byte of an odd chunk: a size of 3 takes 8 + 3 + 1 = 12 bytes. The cut
    // to the file size keeps the copy in range, and the step is at least 8, so the loop ends.
    const std::size_t end = std::min<std::size_t>(file.size(), pos + 8 + size + (size & 1));
    chunks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                        file.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end;
  }
  return chunks;
}

// A "data" chunk before "fmt " is legal RIFF (ffmpeg reads such files; sox refuses them): the
// frames are counted once the format is known, so the file reads as sox decodes the same file
// in the usual order.
TEST(WavReader, DataBeforeFormatReadsLikeTheUsualOrder) {
  corvane::test::TempDir dir;
  for (const char* format : {"-b 16 -e signed-integer -c 2", "-b 16 -e signed-integer -c 1",
                             "-b 32 -e floating-point -c 2"}) {
    SCOPED_TRACE(format);
    const std::string wav = dir / "usual.wav";
    const std::string f32 = dir / "sox.f32";
    ASSERT_EQ(corvane::test::Run(std::string("sox -R -n -r 44100 ") + format + " '" + wav +
                                 "' synth 0.05 whitenoise sine 700 vol 0.9 && sox '" + wav +
                                 "' -e floating-point -b 32 -t raw '" + f32 + "'"),
              0);
    std::vector<Bytes> chunks = SplitChunks(ReadBytes(wav));
    const auto data = std::find_if(chunks.begin(), chunks.end(), [](const Bytes& c) {
      return std::memcmp(c.data(), "data", 4) == 0;
    });
    ASSERT_NE(data, chunks.end());
    // Moves the data chunk to the front and keeps the order of the rest: fmt, LIST, data becomes
    // data, fmt, LIST.
    std::rotate(chunks.begin(), data, data + 1);
    Bytes reordered{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) reordered.insert(reordered.end(), c.begin(), c.end());
    Bytes file{'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows the size field, so the body with its WAVE id is put
    // together first.
    test::PutU32(file, static_cast<std::uint32_t>(reordered.size()));
    file.insert(file.end(), reordered.begin(), reordered.end());
    // Makes sure that the file really begins with its data chunk; otherwise the test would prove
    // nothing.
    ASSERT_EQ(std::memcmp(file.data() + 12, "data", 4), 0);

    const Bytes sox = ReadBytes(f32);
    WavReader usual(ReadBytes(wav));
    WavReader reader(file);
    const std::uint64_t channels = reader.GetNumChannels();
    // Guards the division below, as the count would be 0 had the format not been found.
    ASSERT_GT(channels, 0u);
    // sox wrote 4-byte floats, so bytes / 4 / channels gives frames: 0.05 s at 44100 Hz is 2205.
    const std::uint64_t frames = sox.size() / 4 / channels;
    ASSERT_EQ(frames, 2205u);
    EXPECT_EQ(reader.GetNumFrames(), frames);
    EXPECT_EQ(usual.GetNumFrames(), frames);
    // Five frames more than the file holds, to see the silence after the end in this chunk order
    // as well.
    Output out(frames + 5);
    ASSERT_TRUE(reader.Read(0, out.View()));
    std::uint64_t differ = 0;
    for (std::uint64_t k = 0; k < frames; ++k) {
      for (std::uint64_t ch = 0; ch < 2; ++ch) {
        float v;
        std::memcpy(&v, sox.data() + (k * channels + std::min<std::uint64_t>(ch, channels - 1)) * 4,
                    4);
        differ += v != out.At(static_cast<int>(ch), k);
      }
    }
    EXPECT_EQ(differ, 0u);
    for (std::uint64_t k = frames; k < frames + 5; ++k) EXPECT_EQ(out.At(0, k), 0.0f);
  }
}

// The left channel counts up and the right one down, so a value tells both its frame and its
// channel. Frame 1 stores 1 and 0xFFFF, which reads back as -1. Up to 32768 frames fit before the
// left values wrap.
Bytes Stereo16Ramp(int frames) {
  Bytes payload;
  for (int k = 0; k < frames; ++k) {
    test::PutU16(payload, static_cast<std::uint16_t>(k));
    test::PutU16(payload, static_cast<std::uint16_t>(-k));
  }
  return Riff({FmtChunk({}), Chunk("data", payload)});
}

TEST(WavReader, ReadPastTheLastFrameClearsTheRest) {
  WavReader reader(Stereo16Ramp(2000));
  Output out(1000);
  AudioBufferView view = out.View();
  // Of the 1000 frames asked for, 1990 to 1999 exist. The other 990 must be cleared, and the read
  // still counts as a success.
  ASSERT_TRUE(reader.Read(1990, view));
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(out.At(0, k), (1990 + k) / 32768.0f);
    EXPECT_EQ(out.At(1, k), -(1990 + k) / 32768.0f);
  }
  for (int k = 10; k < 1000; ++k) {
    ASSERT_EQ(out.At(0, k), 0.0f) << k;
    ASSERT_EQ(out.At(1, k), 0.0f) << k;
  }
}

TEST(WavReader, StartAtOrPastTheEndGivesSilenceAndStartBelowZeroFails) {
  WavReader reader(Stereo16Ramp(100));
  // The first frame behind the end, one further, and a position that does not fit into 32 bits.
  for (std::int64_t start : {100LL, 101LL, 5000000000LL}) {
    SCOPED_TRACE(start);
    Output out(50);
    EXPECT_TRUE(reader.Read(start, out.View()));
    for (int k = 0; k < 50; ++k) ASSERT_EQ(out.At(0, k), 0.0f);
  }
  // Reading goes on normally afterwards.
  Output out(2);
  ASSERT_TRUE(reader.Read(3, out.View()));
  // The read began at frame 3, so index 1 holds frame 4 of the ramp.
  EXPECT_EQ(out.At(0, 1), 4 / 32768.0f);

  corvane::test::LogCapture log;
  // A negative start is an error and not silence, with a text of its own that differs from the one
  // for a bad format.
  EXPECT_FALSE(reader.Read(-1, out.View()));
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Failed to read wav, invalid sample position."});
}

// Sizes are claims: a data chunk claiming 4 GB in a small file holds the frames that are there,
// and other chunks claiming more than the file end the walk without failing it.
TEST(WavReader, ChunkSizesBeyondTheFileAreCutToWhatIsThere) {
  Bytes payload;
  // 250 frames of 4 bytes make 1000 bytes. The factors 3 and 5 keep the two channels apart.
  for (int k = 0; k < 250; ++k) {
    test::PutU16(payload, static_cast<std::uint16_t>(k * 3));
    test::PutU16(payload, static_cast<std::uint16_t>(k * 5));
  }
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t frames;
  };
  Bytes riffTooLong = Riff({FmtChunk({}), Chunk("data", payload)});
  // Bytes 4 to 7 are the RIFF size, set here to the largest 32-bit value.
  riffTooLong[4] = riffTooLong[5] = riffTooLong[6] = riffTooLong[7] = 0xFF;
  // The third argument of Chunk is the size claimed in the header in place of the real one. In the
  // last case the oversized LIST swallows the data chunk behind it, so the format is valid but
  // there are 0 frames.
  const Case cases[] = {
      {"data claims 4 GB", Riff({FmtChunk({}), Chunk("data", payload, 0xFFFFFFF0u)}), 250},
      {"data then a chunk claiming 4 GB",
       Riff({FmtChunk({}), Chunk("data", payload), Chunk("LIST", Bytes(10, 1), 0xFFFFFFFFu)}), 250},
      {"RIFF size past the end", riffTooLong, 250},
      {"a chunk claiming 4 GB before the data",
       Riff({FmtChunk({}), Chunk("LIST", Bytes(4, 1), 0xFFFFFFFFu), Chunk("data", payload)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirms that the file is small whatever its chunks claim, so the frame counts below cannot
    // come from the claimed sizes.
    ASSERT_LT(c.file.size(), 1100u);
    WavReader reader(c.file);
    ASSERT_TRUE(reader.Validate());
    EXPECT_EQ(reader.GetNumFrames(), c.frames);
    Output out(8192);
    ASSERT_TRUE(reader.Read(0, out.View()));
    if (c.frames != 0) {
      // Frame 249 is the last stored one, with 249 * 3 = 747 on the left and 249 * 5 = 1245 on the
      // right.
      EXPECT_EQ(out.At(0, 249), 249 * 3 / 32768.0f);
      EXPECT_EQ(out.At(1, 249), 249 * 5 / 32768.0f);
    }
    // The first frame behind the data and the very last of the buffer must be silent; with 0
    // frames this holds too.
    EXPECT_EQ(out.At(0, 250), 0.0f);
    EXPECT_EQ(out.At(1, 8191), 0.0f);
  }
}

TEST(WavReader, NoBytesAtAll) {
  corvane::test::LogCapture log;
  // With no bytes there is not even a RIFF header to look at; construction must still succeed, and
  // both calls then refuse.
  WavReader reader(Bytes{});
  EXPECT_FALSE(reader.Validate());
  Output out(4);
  EXPECT_FALSE(reader.Read(0, out.View()));
}

}  // namespace
}  // namespace corvane::audio
