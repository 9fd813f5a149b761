/*
 * Checks that a WAV file on disk plays through the general decoder interface, and that unusable
 * paths give a decoder which reports itself invalid. Shell commands prepare the files in a
 * temporary folder, a decoder is made from the path, and its answers are compared with the numbers
 * that went into the commands. Where warnings matter, the log capture is opened before the decoder
 * is made, so that those raised during construction are seen. The last test also compares the
 * process's read count before and after construction.
 */
#include "corvane/audio/decoder/wav_file_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/audio/decoder/decoder_choice.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

TEST(WavFileDecoder, ReadsAFileAtANonAsciiPathThroughTheDecoderInterface) {
  test::TempDir dir;
  const std::string path = dir / "K\xC3\xA4se \xE2\x99\xAB.WAV";
  ASSERT_EQ(test::Run("sox -n -r 48000 -b 24 -c 1 '" + path + "' synth 0.02 sine 440"), 0);
  // The factory is a process-wide setting, so it is cleared straight after use and before the
  // first assertion; an early exit would otherwise leave it set for later tests.
  SetFrameworkDecoderFactory(&CreateWavFileDecoder);
  const std::unique_ptr<AudioDecoder> decoder = CreateDecoder(path);
  SetFrameworkDecoderFactory(nullptr);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(decoder->IsValid());
  // 0.02 s at 48000 Hz is 960 frames.
  EXPECT_EQ(decoder->GetLengthInFrames(), 960u);
  EXPECT_EQ(decoder->GetSampleRate(), 48000.0);
  EXPECT_EQ(decoder->GetNumChannels(), 1u);
  EXPECT_EQ(decoder->GetBitsPerSample(), 24);
  EXPECT_EQ(decoder->GetBitRate(), 24 * 48000);
  // Two channels for a mono file: the loop below expects the one stored channel in both.
  AudioBuffer buffer(2, 960);
  ASSERT_TRUE(decoder->Read(0, AudioBufferView(buffer)));
  float peak = 0.0f;
  for (int k = 0; k < 960; ++k) {
    ASSERT_EQ(buffer.GetChannel(0)[k], buffer.GetChannel(1)[k]);
    peak = std::max(peak, std::abs(buffer.GetChannel(0)[k]));
  }
  EXPECT_GT(peak, 0.9f);
}

TEST(WavFileDecoder, OnlyWavFilesAndAMissingFileIsInvalid) {
  test::TempDir dir;
  // A foreign extension gives null, while a missing .wav file still gives an object that answers
  // as empty and invalid.
  EXPECT_EQ(CreateWavFileDecoder(dir / "a.aiff"), nullptr);
  corvane::test::LogCapture log;
  const auto decoder = CreateWavFileDecoder(dir / "gone.wav");
  ASSERT_NE(decoder, nullptr);
  EXPECT_FALSE(decoder->IsValid());
  EXPECT_EQ(decoder->GetLengthInFrames(), 0u);
  AudioBuffer buffer(2, 4);
  EXPECT_FALSE(decoder->Read(0, AudioBufferView(buffer)));
  // Exactly one warning is expected although Read was also called: the failed Read adds none.
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Could not open '" + dir / "gone.wav" +
                                     "': No such file or directory"});
}

TEST(WavFileDecoder, AFolderNamedLikeAWavFileIsInvalid) {
  test::TempDir dir;
  const std::string folder = dir / "folder.wav";
  ASSERT_EQ(corvane::test::Run("mkdir '" + folder + "'"), 0);
  corvane::test::LogCapture log;
  const auto decoder = CreateWavFileDecoder(folder);
  ASSERT_NE(decoder, nullptr);
  EXPECT_FALSE(decoder->IsValid());
  // The text differs from that of a missing file.
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Could not read '" + folder + "'."});
}

// Bytes this process has read from files so far (the kernel's count).
std::uint64_t BytesRead() {
  const std::string io = test::ReadFile("/proc/self/io");
  const std::size_t at = io.find("rchar: ");
  // The number starts 7 characters after the match, the length of "rchar: ". Without the entry the
  // result is 0.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A 64 MiB file whose header is refused is read no further than its first bytes; one whose header
// is taken is read whole.
TEST(WavFileDecoder, TheHeaderIsCheckedBeforeTheFileIsRead) {
  test::TempDir dir;
  ASSERT_EQ(
      test::Run("sox -n -r 96000 -b 16 -c 2 '" + (dir / "ok.wav") + "' synth 0.1 sine 440 " +
                "&& sox -n -r 96001 -b 16 -c 2 '" + (dir / "fast.wav") + "' synth 0.1 sine 440"),
      0);
  test::WriteFile(dir / "text.wav", "not a wave file");
  struct Case {
    const char* name;
    bool valid;
    std::vector<std::string> warnings;
  };
  // A wrong RIFF or WAVE id does not end the checks, so text.wav collects three warnings in this
  // order.
  const Case cases[] = {
      {"text.wav",
       false,
       {"Unsupported file : This file has invalid RIFF ID",
        "Unsupported file : This file has invalid WAVE ID",
        "Unsupported file: Invalid channel count"}},
      {"fast.wav", false, {"Unsupported file: Sample rate greater than 96kHz"}},
      {"ok.wav", true, {}},
  };
  constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sparse: the rest of the file is zeros after the RIFF chunk, and costs no disk.
    ASSERT_EQ(test::Run("truncate -s " + std::to_string(kSize) + " '" + (dir / c.name) + "'"), 0);
    corvane::test::LogCapture log;
    // Taken after truncate and just before construction, so the difference covers little beyond
    // the decoder's own reads.
    const std::uint64_t before = BytesRead();
    const auto decoder = CreateWavFileDecoder(dir / c.name);
    const std::uint64_t read = BytesRead() - before;
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->IsValid(), c.valid);
    EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"), c.warnings);
    if (c.valid) {
      // 0.1 s at 96000 Hz is 9600 frames: the length follows the data chunk, not the zeros
      // appended up to 64 MiB.
      EXPECT_EQ(decoder->GetLengthInFrames(), 9600u);
      EXPECT_GE(read, kSize);
    } else {
      // The 4 MiB limit leaves room for small reads around the header yet lies far below the file
      // size.
      EXPECT_LT(read, std::uint64_t{4} << 20);
    }
  }
}

}  // namespace
}  // namespace corvane::audio
