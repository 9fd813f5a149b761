// The framework decoder on sox-made files, checked against sox's own float decode; broken,
// renamed and oversized files.
#include "corvane/engine/juce_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::engine {
namespace {

using audio::AudioBuffer;
using audio::AudioBufferView;

std::vector<float> Floats(const std::string& bytes) {
  // Bytes after the last whole float are dropped: 10 bytes give 2 values. The copy avoids reading
  // floats through a char pointer that may not be aligned for them.
  std::vector<float> values(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Each test gets a new fixture and so its own folder, which lets tests reuse file names without
// meeting each other's files.
class JuceDecoderTest : public testing::Test {
 protected:
  // Makes a 0.2 s noise-and-sine file with sox; the extension decides the container unless type
  // names it.
  std::string MakeSox(const std::string& name, const std::string& format,
                      const std::string& type = "") {
    const std::string path = dir / name;
    // The option stands directly before the output name because sox applies format options to the
    // file that follows them.
    const std::string typeOption = type.empty() ? "" : "-t " + type + " ";
    EXPECT_EQ(test::Run("sox -n " + format + " " + typeOption + "'" + path +
                        "' synth 0.2 whitenoise sine 700 gain -3"),
              0);
    return path;
  }

  // sox's decode of the file as interleaved floats in the file's own channel count.
  std::vector<float> SoxFloats(const std::string& path, const std::string& type = "") {
    // Each call overwrites the same raw file. Earlier results stay usable, since the floats are
    // returned as a copy in memory.
    const std::string raw = dir / "reference.f32";
    const std::string typeOption = type.empty() ? "" : "-t " + type + " ";
    EXPECT_EQ(test::Run("sox " + typeOption + "'" + path + "' -t f32 '" + raw + "'"), 0);
    return Floats(test::ReadFile(raw));
  }

  test::TempDir dir;
};

// The first three fields steer sox; the last three are what the decoder must then report.
struct SoxCase {
  const char* name;
  const char* format;
  const char* type;  // for a file whose extension sox does not know
  std::uint32_t channels;
  double rate;
  std::int32_t bits;
};

TEST_F(JuceDecoderTest, ReadsSoxFilesLikeSoxAndAnswersTheFormatQueries) {
  const SoxCase cases[] = {
      {"s16.wav", "-r 44100 -b 16 -c 2", "", 2, 44100, 16},
      {"s24-mono.wav", "-r 48000 -b 24 -c 1", "", 1, 48000, 24},
      {"float.wav", "-r 96000 -e floating-point -b 32 -c 2", "", 2, 96000, 32},
      {"s16.aiff", "-r 44100 -b 16 -c 2", "", 2, 44100, 16},
      {"s24-mono.aif", "-r 48000 -b 24 -c 1", "aiff", 1, 48000, 24},
      {"renamed.bwf", "-r 48000 -b 16 -c 2", "wav", 2, 48000, 16},
      {"UPPER.WAV", "-r 44100 -b 24 -c 2", "wav", 2, 44100, 24},
  };
  for (const SoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeSox(c.name, c.format, c.type);
    const std::vector<float> expected = SoxFloats(path, c.type);
    JuceDecoder decoder(path);
    ASSERT_TRUE(decoder.IsValid());
    // At 44100 Hz this gives 8820 frames, at 48000 Hz 9600 and at 96000 Hz 19200.
    const std::uint32_t frames = static_cast<std::uint32_t>(c.rate * 0.2);
    EXPECT_EQ(decoder.GetLengthInFrames(), frames);
    EXPECT_EQ(decoder.GetNumChannels(), c.channels);
    EXPECT_EQ(decoder.GetSampleRate(), c.rate);
    EXPECT_EQ(decoder.GetBitsPerSample(), c.bits);
    // The reported bit rate is that of one channel: 16 bits at 44100 Hz give 705600 for the stereo
    // file too.
    EXPECT_EQ(decoder.GetBitRate(), static_cast<std::int32_t>(c.bits * c.rate));
    ASSERT_EQ(expected.size(), std::size_t{frames} * c.channels);

    // In uneven blocks, so that reads continue where the last one ended.
    AudioBuffer buffer(2, frames);
    // With 8820 frames the last block starts at 8000, where only 820 of the 1000 frames asked for
    // are left.
    for (std::uint64_t start = 0; start < frames; start += 1000) {
      const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), start, 1000);
      EXPECT_TRUE(decoder.Read(static_cast<std::int64_t>(start), view));
    }
    double worst = 0.0;
    for (std::uint32_t k = 0; k < frames; ++k) {
      for (std::uint32_t ch = 0; ch < 2; ++ch) {
        // A mono file has one reference value per frame, and both buffer channels must carry it.
        // For stereo, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
        const float want = expected[k * c.channels + (c.channels == 1 ? 0 : ch)];
        worst = std::max(worst, std::fabs(double{buffer.GetChannel(ch)[k]} - want));
      }
    }
    // One step of a 24-bit sample is 2^-23, about 1.19e-7, so even an error of a single step
    // fails.
    EXPECT_LE(worst, 1e-7);
  }
}

TEST_F(JuceDecoderTest, AReadPastTheEndSucceedsWithZerosAfterTheLastFrame) {
  const std::string path = MakeSox("tail.wav", "-r 44100 -b 16 -c 2");
  const std::vector<float> expected = SoxFloats(path);
  JuceDecoder decoder(path);
  ASSERT_TRUE(decoder.IsValid());
  const std::int64_t length = decoder.GetLengthInFrames();
  AudioBuffer buffer(2, 8192);
  // The fill value makes frames that the read leaves untouched visible: they would show 5.0 where
  // zeros are expected.
  for (std::uint64_t ch = 0; ch < 2; ++ch)
    std::fill(buffer.GetChannel(ch), buffer.GetChannel(ch) + 8192, 5.0f);
  // The file has 8820 frames, so the read starts at 8720: the first 100 frames are sound and the
  // other 8092 must be zeros.
  ASSERT_TRUE(decoder.Read(length - 100, AudioBufferView(buffer)));
  for (std::uint64_t k = 0; k < 8192; ++k) {
    for (std::uint64_t ch = 0; ch < 2; ++ch) {
      const float want =
          k < 100 ? expected[static_cast<std::size_t>((length - 100 + k) * 2 + ch)] : 0.0f;
      ASSERT_NEAR(buffer.GetChannel(ch)[k], want, 1e-7) << "frame " << k;
    }
  }
}

TEST_F(JuceDecoderTest, FilesNoReaderTakesGiveAnInvalidDecoderThatReadsNothing) {
  const std::string wav = MakeSox("real.wav", "-r 44100 -b 16 -c 2");
  const std::string wma = dir / "song.wma";
  const std::string mp3 = dir / "song.mp3";
  const std::string none = dir / "song";
  // These copies hold a readable WAV, so it is the extension, or the lack of one, that has to make
  // the decoder refuse them.
  for (const std::string& renamed : {wma, mp3, none})
    ASSERT_EQ(test::Run("cp '" + wav + "' '" + renamed + "'"), 0);
  test::WriteFile(dir / "empty.wav", "");
  test::WriteFile(dir / "garbage.wav", std::string(5000, '\x5a'));
  // Twelve bytes cover only the FORM id, its size and the AIFF type, so no chunk describes the
  // sound.
  test::WriteFile(dir / "header-only.aiff",
                  test::ReadFile(MakeSox("x.aiff", "-b 16")).substr(0, 12));
  for (const std::string& path : {wma, mp3, none, dir / "empty.wav", dir / "garbage.wav",
                                  dir / "header-only.aiff", dir / "missing.wav"}) {
    SCOPED_TRACE(path);
    JuceDecoder decoder(path);
    EXPECT_FALSE(decoder.IsValid());
    EXPECT_EQ(decoder.GetLengthInFrames(), 0u);
    EXPECT_EQ(decoder.GetSampleRate(), 0.0);
    AudioBuffer buffer(2, 16);
    // A marker value shows that a refused read leaves the caller's buffer as it was and does not
    // clear it.
    buffer.GetChannel(0)[3] = 7.0f;
    EXPECT_FALSE(decoder.Read(0, AudioBufferView(buffer)));
    EXPECT_EQ(buffer.GetChannel(0)[3], 7.0f);
  }
}

TEST_F(JuceDecoderTest, ATruncatedFileReadsWhatIsThereAndZerosForTheRest) {
  const std::string path = MakeSox("whole.wav", "-r 44100 -b 16 -c 2");
  const std::vector<float> expected = SoxFloats(path);
  const std::string bytes = test::ReadFile(path);
  // Cut after half the frames.
  const std::size_t data = bytes.find("data") + 8;
  // A frame is 4 bytes, two channels of 16 bits. With a 44-byte header the file has 35324 bytes,
  // so (17662 - 44) / 4 = 4404 whole frames stay.
  const std::uint32_t present = static_cast<std::uint32_t>((bytes.size() / 2 - data) / 4);
  const std::string cut = dir / "cut.wav";
  test::WriteFile(cut, bytes.substr(0, data + present * 4));
  JuceDecoder decoder(cut);
  ASSERT_TRUE(decoder.IsValid());
  // The header still claims the full length. The loop below holds whether the decoder reports that
  // length or a shorter one.
  const std::uint32_t frames = decoder.GetLengthInFrames();
  AudioBuffer buffer(2, frames);
  ASSERT_TRUE(decoder.Read(0, AudioBufferView(buffer)));
  ASSERT_GT(present, 1000u);
  for (std::uint32_t k = 0; k < frames; ++k) {
    const float want = k < present ? expected[k * 2] : 0.0f;
    ASSERT_NEAR(buffer.GetChannel(0)[k], want, 1e-7) << "frame " << k;
  }
}

// An RF64 header claiming 2^33 frames of 16-bit stereo, over a few real frames.
std::string Rf64Claiming(std::uint64_t frames) {
  std::string out;
  auto u32 = [&out](std::uint32_t v) {
    // WAV fields are little-endian, so the lowest byte goes out first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u64 = [&](std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  // Sixteen-bit stereo takes 4 bytes a frame. The product needs 64 bits: 2^33 frames make 2^35
  // bytes.
  const std::uint64_t dataBytes = frames * 4;
  out += "RF64";
  // In RF64 this value in a 32-bit size field says that the real size is in the ds64 chunk; the
  // data chunk below does the same.
  u32(0xFFFFFFFF);
  out += "WAVE";
  out += "ds64";
  // The chunk body is three 64-bit values and one 32-bit value: 3 * 8 + 4 = 28.
  u32(28);
  // The 72 extra bytes are the WAVE id (4), the ds64 chunk (36), the fmt chunk (24) and the data
  // chunk's header (8).
  u64(dataBytes + 36 + 36);  // riff size
  u64(dataBytes);            // data size
  u64(frames);               // sample count
  u32(0);                    // table length
  out += "fmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out += "data";
  u32(0xFFFFFFFF);
  for (int k = 0; k < 64; ++k) u32(0x10001000);
  return out;
}

TEST_F(JuceDecoderTest, AHeaderClaimingMoreFramesThanA32BitCountIsInvalidNotWrapped) {
  const std::string huge = dir / "huge.wav";
  // Cut to 32 bits, 2^33 would become 0, and the file would pass for an empty one.
  test::WriteFile(huge, Rf64Claiming(std::uint64_t{1} << 33));
  EXPECT_FALSE(JuceDecoder(huge).IsValid());
  // The same header with a length that fits opens.
  const std::string fits = dir / "fits.wav";
  test::WriteFile(fits, Rf64Claiming(std::numeric_limits<std::uint32_t>::max()));
  JuceDecoder decoder(fits);
  ASSERT_TRUE(decoder.IsValid());
  EXPECT_EQ(decoder.GetLengthInFrames(), std::numeric_limits<std::uint32_t>::max());
}

TEST_F(JuceDecoderTest, AMetadataChunkClaimingMoreThanTheFileIsRefusedBeforeItIsAllocated) {
  const std::string bytes = test::ReadFile(MakeSox("base.wav", "-r 44100 -b 16 -c 2"));
  const std::string data = bytes.substr(bytes.find("data"));
  const std::string head = bytes.substr(0, bytes.find("data"));
  for (const char* id : {"bext", "smpl", "inst", "cue "}) {
    SCOPED_TRACE(id);
    // A 4 GB claim after the samples, and a small honest one: only the claim is refused.
    const std::string claim = std::string(id) + std::string("\xf0\xff\xff\xff", 4) + "xxxx";
    const std::string honest = std::string(id) + std::string("\x04\0\0\0", 4) + "xxxx";
    test::WriteFile(dir / "claim.wav", head + data + claim);
    test::WriteFile(dir / "honest.wav", head + data + honest);
    EXPECT_FALSE(JuceDecoder(dir / "claim.wav").IsValid());
    EXPECT_TRUE(JuceDecoder(dir / "honest.wav").IsValid());
  }
}

TEST_F(JuceDecoderTest, AListChunkPastTheFilesEndIsRefusedBeforeTheReaderWalksIt) {
  const std::string bytes = test::ReadFile(MakeSox("list.wav", "-r 44100 -b 16 -c 2"));
  // The size is 0x1000, or 4096 bytes, with only 4 behind it. That is less than the whole file, so
  // the claim has to be measured against what is left after the chunk's header.
  const std::string list = std::string("LIST") + std::string("\x00\x10\x00\x00", 4) + "adtl";
  test::WriteFile(dir / "list-claim.wav", bytes + list);
  EXPECT_FALSE(JuceDecoder(dir / "list-claim.wav").IsValid());
}

// An AIFF file with a "COMT" or "MARK" chunk of the given count and bytes after the sound.
std::string AiffWith(const std::string& aiff, const char* id, std::uint16_t count,
                     const std::string& body) {
  std::string chunk = id;
  // The length covers the 2-byte count and the body, but not the pad byte added below: a 12-byte
  // body gives 14.
  const std::uint32_t length = static_cast<std::uint32_t>(2 + body.size());
  // AIFF numbers are big-endian, so the highest byte goes first, unlike in the WAV helper.
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>(length >> (8 * i)));
  chunk.push_back(static_cast<char>(count >> 8));
  chunk.push_back(static_cast<char>(count));
  chunk += body;
  if (length & 1) chunk.push_back('\0');
  std::string out = aiff + chunk;
  // The FORM size covers the new chunk.
  const std::uint32_t form = static_cast<std::uint32_t>(out.size() - 8);
  // The size stands in bytes 4 to 7 and leaves out the first 8 bytes of the file.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(form >> (8 * (3 - i)));
  return out;
}

TEST_F(JuceDecoderTest, AiffCuesAndNotesMoreThanTheirChunkHoldsAreRefusedAndHonestOnesOpen) {
  const std::string aiff = test::ReadFile(MakeSox("plain.aiff", "-r 44100 -b 16 -c 2"));
  // One note: a time stamp, an id, a 4-byte text.
  const std::string note = std::string("\0\0\0\0\0\1\0\4", 8) + "note";
  // One cue: an id, an offset, a pascal text "cue" (already even with its length byte).
  const std::string cue = std::string("\0\1\0\0\0\0\3", 7) + "cue";
  struct Case {
    const char* name;
    const char* id;
    std::uint16_t count;
    std::string body;
    bool valid;
  };
  // Within each pair only the count differs, and the chunk's own length stays true. 65,535 notes
  // of at least 8 bytes would need 524,280 bytes, far beyond the 14 in the chunk.
  const Case cases[] = {
      {"one note", "COMT", 1, note, true},
      {"65,535 notes claimed", "COMT", 65535, note, false},
      {"one cue", "MARK", 1, cue, true},
      {"65,535 cues claimed", "MARK", 65535, cue, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / "case.aiff", AiffWith(aiff, c.id, c.count, c.body));
    EXPECT_EQ(JuceDecoder(dir / "case.aiff").IsValid(), c.valid);
  }
}

TEST_F(JuceDecoderTest, AHeaderWithMoreChannelsThanAViewHoldsIsInvalid) {
  // An AIFF "COMM" chunk claiming 9,217 channels: the framework's reader would loop for ever.
  std::string aiff = test::ReadFile(MakeSox("wide.aiff", "-r 44100 -b 16 -c 2"));
  const std::size_t comm = aiff.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  // The channel count follows the 8-byte chunk header as a big-endian 16-bit number: 0x2401 is
  // 9217.
  aiff[comm + 8] = '\x24';
  aiff[comm + 9] = '\x01';
  test::WriteFile(dir / "wide.aiff", aiff);
  EXPECT_FALSE(JuceDecoder(dir / "wide.aiff").IsValid());
}

TEST_F(JuceDecoderTest, AHeaderWithASampleSizeTheReadersDoNotConvertIsInvalid) {
  const std::string aiff = test::ReadFile(MakeSox("size.aiff", "-r 44100 -b 16 -c 2"));
  const std::size_t comm = aiff.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  for (const int bits : {8, 12, 20, 64}) {
    SCOPED_TRACE(bits);
    std::string bytes = aiff;
    // The sample size comes after the chunk header (8 bytes), the channel count (2) and the frame
    // count (4), hence offset 14.
    bytes[comm + 14] = 0;
    bytes[comm + 15] = static_cast<char>(bits);
    test::WriteFile(dir / "size-claim.aiff", bytes);
    // The 8-bit case must open, which shows that the patched header alone is not what gets the
    // other sizes refused.
    EXPECT_EQ(JuceDecoder(dir / "size-claim.aiff").IsValid(), bits == 8);
  }
}

TEST_F(JuceDecoderTest, ARelativePathOpensFromTheWorkingFolder) {
  MakeSox("relative.wav", "-r 44100 -b 16 -c 1");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.str().c_str()), 0);
  JuceDecoder decoder("relative.wav");
  // The old folder is restored before the checks, because it belongs to the whole process. The
  // decoder must stay valid although its relative name no longer leads to the file.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(decoder.IsValid());
  EXPECT_EQ(decoder.GetLengthInFrames(), 8820u);
}

TEST_F(JuceDecoderTest, TheFactoryMakesItTheDecoderOfEveryExtensionWithoutAnOwnOne) {
  // The factory is shared beyond this test, so it is set back to null at the end; otherwise later
  // tests would get this decoder too.
  audio::SetFrameworkDecoderFactory(&CreateJuceDecoder);
  const std::string aiff = MakeSox("choice.aiff", "-r 44100 -b 16 -c 2");
  const auto decoder = audio::CreateDecoder(aiff);
  ASSERT_NE(decoder, nullptr);
  EXPECT_TRUE(decoder->IsValid());
  EXPECT_NE(dynamic_cast<JuceDecoder*>(decoder.get()), nullptr);
  // No such file was written. The result is still an object, so callers have to ask IsValid and
  // cannot rely on a null pointer.
  const auto wma = audio::CreateDecoder(dir / "song.wma");
  ASSERT_NE(wma, nullptr);
  EXPECT_FALSE(wma->IsValid());
  audio::SetFrameworkDecoderFactory(nullptr);
}

}  // namespace
}  // namespace corvane::quillfin::engine
