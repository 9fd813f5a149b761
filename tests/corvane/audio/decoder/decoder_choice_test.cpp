/*
 * Checks that the decoder is picked from the path's extension alone and that the remaining paths
 * go to an installable factory. A table drives the two pure functions first; then a factory that
 * builds StandIn objects shows what CreateDecoder passes on. The installed factory is shared
 * state, so the second test clears it before it starts and again at its end.
 */
#include "corvane/audio/decoder/decoder_choice.h"

#include <gtest/gtest.h>

namespace corvane::audio {
namespace {

TEST(DecoderChoice, ByTheLowerCasedTextAfterTheLastDot) {
  struct Case {
    const char* path;
    DecoderKind kind;
    const char* extension;
  };
  // The match is exact apart from case: "mp" and "mp3 " fall through to kFramework, yet their text
  // is still returned. A missing dot and a trailing dot both give an empty extension.
  const Case cases[] = {
      {"/music/a.mp3", DecoderKind::kMpeg, "mp3"},
      {"/music/A.MP3", DecoderKind::kMpeg, "mp3"},
      {".mp3", DecoderKind::kMpeg, "mp3"},
      {"/music/a.b.mp3", DecoderKind::kMpeg, "mp3"},
      {"/music/a.Mp3", DecoderKind::kMpeg, "mp3"},
      {"/music/a.flac", DecoderKind::kFlac, "flac"},
      {"/music/a.FLAC", DecoderKind::kFlac, "flac"},
      {"/music/a.ogg", DecoderKind::kOgg, "ogg"},
      {"/music/a.wav", DecoderKind::kFramework, "wav"},
      {"/music/a.mp3.wav", DecoderKind::kFramework, "wav"},
      {"/music/noextension", DecoderKind::kFramework, ""},
      {"/music/a.", DecoderKind::kFramework, ""},
      {"/music/a.mp", DecoderKind::kFramework, "mp"},
      {"/music/a.mp3 ", DecoderKind::kFramework, "mp3 "},
      {"/music/a.oga", DecoderKind::kFramework, "oga"},
      {"", DecoderKind::kFramework, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ChooseDecoderKind(c.path), c.kind);
    EXPECT_EQ(GetLowerCaseExtension(c.path), c.extension);
  }
}

// Answers are fixed; only the recorded path matters to the test.
class StandIn : public AudioDecoder {
 public:
  explicit StandIn(std::string path) : path_(std::move(path)) {}
  bool Read(std::int64_t, AudioBufferView) override { return false; }
  std::uint32_t GetLengthInFrames() const override { return 0; }
  std::int32_t GetBitRate() const override { return 0; }
  std::int32_t GetBitsPerSample() const override { return 0; }
  std::uint32_t GetNumChannels() const override { return 0; }
  double GetSampleRate() const override { return 0; }
  bool IsValid() const override { return true; }
  std::string path_;
};

std::unique_ptr<AudioDecoder> MakeStandIn(const std::string& path) {
  return std::make_unique<StandIn>(path);
}

TEST(DecoderChoice, OtherExtensionsGoToTheFrameworkFactoryWhenOneIsInstalled) {
  SetFrameworkDecoderFactory(nullptr);
  EXPECT_EQ(CreateDecoder("/music/a.wav"), nullptr);
  EXPECT_EQ(CreateDecoder("/music/a"), nullptr);

  SetFrameworkDecoderFactory(&MakeStandIn);
  const auto decoder = CreateDecoder("/music/a.WAV");
  ASSERT_NE(decoder, nullptr);
  // The path arrives with its case intact, as lower-casing serves the choice only. The cast holds
  // because MakeStandIn made the object.
  EXPECT_EQ(static_cast<const StandIn&>(*decoder).path_, "/music/a.WAV");
  ASSERT_NE(CreateDecoder("/music/a"), nullptr);
  SetFrameworkDecoderFactory(nullptr);
  EXPECT_EQ(CreateDecoder("/music/a.wav"), nullptr);
}

}  // namespace
}  // namespace corvane::audio
