#include "corvane/audio/decoder/wav_file_decoder.h"

#include <gtest/gtest.h>

#include "corvane/audio/decoder/decoder_choice.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

TEST(WavFileDecoder, ReadsAFileAtANonAsciiPathThroughTheDecoderInterface) {
  test::TempDir dir;
  const std::string path = dir / "K\xC3\xA4se \xE2\x99\xAB.WAV";
  ASSERT_EQ(test::Run("sox -n -r 48000 -b 24 -c 1 '" + path + "' synth 0.02 sine 440"), 0);
  SetFrameworkDecoderFactory(&CreateWavFileDecoder);
  const std::unique_ptr<AudioDecoder> decoder = CreateDecoder(path);
  SetFrameworkDecoderFactory(nullptr);
  ASSERT_NE(decoder, nullptr);
  ASSERT_TRUE(decoder->IsValid());
  EXPECT_EQ(decoder->GetLengthInFrames(), 960u);
  EXPECT_EQ(decoder->GetSampleRate(), 48000.0);
  EXPECT_EQ(decoder->GetNumChannels(), 1u);
  EXPECT_EQ(decoder->GetBitsPerSample(), 24);
  EXPECT_EQ(decoder->GetBitRate(), 24 * 48000);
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
  EXPECT_EQ(CreateWavFileDecoder(dir / "a.aiff"), nullptr);
  corvane::test::LogCapture log;
  const auto decoder = CreateWavFileDecoder(dir / "gone.wav");
  ASSERT_NE(decoder, nullptr);
  EXPECT_FALSE(decoder->IsValid());
  EXPECT_EQ(decoder->GetLengthInFrames(), 0u);
  AudioBuffer buffer(2, 4);
  EXPECT_FALSE(decoder->Read(0, AudioBufferView(buffer)));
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
  EXPECT_EQ(log.Texts(google::GLOG_WARNING, "Audio"),
            std::vector<std::string>{"Could not read '" + folder + "'."});
}

}  // namespace
}  // namespace corvane::audio
