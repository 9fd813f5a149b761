/*
 * Checks that sound files compiled into Qt resources load as the same audio that sox reads from
 * the files on disk. Most cases make their own input: sox writes a wave file into a temporary
 * folder, rcc packs it, and RegisteredFolder makes it readable under a resource root until the end
 * of the test. ApplicationResources then opens the path, and the loader turns it into an audio
 * cache, or into null when it can't use the data. The sox and rcc programs must be on the path.
 */
#include "corvane/quillfin/resources/resource_audio.h"

#include <gtest/gtest.h>

#include <QResource>
#include <QString>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/quillfin/resources/application_resources.h"
#include "support/temp_dir.h"

namespace corvane::quillfin {
namespace {

using test::MustRun;
using test::Quoted;
using test::ReadFile;
using test::TempDir;

// Reads from the stream's current position to its end, byte for byte, with no skipping of white
// space.
std::string Bytes(std::istringstream stream) {
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The file's samples as sox reads them: interleaved float.
std::vector<float> SoxSamples(const TempDir& dir, const std::string& wav) {
  // Each call overwrites the same file, so the samples are copied out before returning.
  const std::string raw = dir / "samples.f32";
  MustRun("sox " + Quoted(wav) + " -t f32 " + Quoted(raw));
  const std::string bytes = ReadFile(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  // The f32 format has no header, so the bytes are the floats themselves: 11025 stereo frames give
  // 22050 floats, or 88200 bytes. Copying them avoids reading floats through a char pointer.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A folder's files compiled into a binary resource file and registered under root while it lives.
class RegisteredFolder {
 public:
  RegisteredFolder(const TempDir& dir, const std::string& folder, const std::string& root,
                   const std::string& options, const std::vector<std::string>& files)
      : rcc_(QString::fromStdString(dir / (folder + ".rcc"))), root_(QString::fromStdString(root)) {
    std::string qrc = "<RCC><qresource prefix=\"/\">";
    for (const std::string& file : files) qrc += "<file>" + file + "</file>";
    qrc += "</qresource></RCC>";
    // The list is written inside the folder because rcc looks for its entries relative to it. With
    // the prefix "/" and the root "/plain", click.wav becomes ":/plain/click.wav".
    const std::string qrcPath = dir / (folder + "/files.qrc");
    test::WriteFile(qrcPath, qrc);
    MustRun("rcc --binary " + options + " -o " + Quoted(rcc_.toStdString()) + " " +
            Quoted(qrcPath));
    registered_ = QResource::registerResource(rcc_, root_);
    EXPECT_TRUE(registered_);
  }
  ~RegisteredFolder() {
    // Must name the same file and root as the registration. Objects of this class are declared
    // after their TempDir, so this runs before the folder goes.
    if (registered_) QResource::unregisterResource(rcc_, root_);
  }

 private:
  QString rcc_;
  QString root_;
  bool registered_ = false;
};

TEST(ResourceAudio, MetronomeSoundsAreTheStereoClicksSampleForSample) {
  const ApplicationResources resources;
  const MetronomeSounds sounds = LoadMetronomeSounds(resources);
  TempDir dir;
  const struct {
    const char* name;
    const std::shared_ptr<audio::AudioCache>& cache;
  } cases[] = {{"metronome_sound_01_high.wav", sounds.high},
               {"metronome_sound_01_low.wav", sounds.low}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.cache, nullptr);
    // A quarter of a second at 44100 Hz.
    EXPECT_EQ(c.cache->GetLengthInFrames(), 11025u);
    EXPECT_EQ(c.cache->GetAudioChunkCache().GetNumChannels(), 2u);
    EXPECT_EQ(c.cache->GetSampleRate(), 44100.0);
    // Bits per second: 44100 frames times 2 channels times 16 bits.
    EXPECT_EQ(c.cache->GetBitRate(), 1411200);
    EXPECT_EQ(c.cache->GetName(), std::string(":resources/audio/") + c.name);

    const std::vector<float> expected =
        SoxSamples(dir, std::string(CORVANE_RESOURCE_SOURCE_DIR) + "/audio/" + c.name);
    ASSERT_EQ(expected.size(), 2u * 11025u);
    audio::AudioBuffer buffer(2, 11025);
    audio::AudioBufferView view(buffer);
    c.cache->GetAudioChunkCache().Read(0, view);
    double peak = 0.0;
    for (std::size_t i = 0; i < 11025; ++i) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        // The sox samples alternate left and right, so frame 3 of the right channel is found at
        // index 7.
        ASSERT_FLOAT_EQ(view.GetChannel(ch)[i], expected[2 * i + ch]) << i;
        peak = std::max(peak, std::fabs(static_cast<double>(expected[2 * i + ch])));
      }
    }
    EXPECT_GT(peak, 0.5);  // a click, not silence
  }
}

TEST(ResourceAudio, StoredCompressedReadsTheSameBytesAsStoredPlain) {
  TempDir dir;
  const std::string wav = dir / "plain/click.wav";
  MustRun("mkdir -p " + Quoted(dir / "plain") + " " + Quoted(dir / "zlib") + " " +
          Quoted(dir / "zstd"));
  // -D turns off the dither noise that sox may add. The file is then copied, not made again, so
  // all three resources start from identical bytes.
  MustRun("sox -D -n -r 44100 -b 16 -c 2 " + Quoted(wav) + " synth 0.5 sine 440");
  MustRun("cp " + Quoted(wav) + " " + Quoted(dir / "zlib/click.wav"));
  MustRun("cp " + Quoted(wav) + " " + Quoted(dir / "zstd/click.wav"));
  const RegisteredFolder plain(dir, "plain", "/plain", "--no-compress", {"click.wav"});
  // Threshold 0 makes rcc keep the compressed form even when it saves little.
  const RegisteredFolder zlib(dir, "zlib", "/zlib", "--compress-algo zlib --threshold 0",
                              {"click.wav"});
  const RegisteredFolder zstd(dir, "zstd", "/zstd", "--compress-algo zstd --threshold 0",
                              {"click.wav"});
  // Confirms that the three are really stored differently; otherwise the comparison below would
  // prove nothing.
  EXPECT_EQ(QResource(":/plain/click.wav").compressionAlgorithm(), QResource::NoCompression);
  EXPECT_EQ(QResource(":/zlib/click.wav").compressionAlgorithm(), QResource::ZlibCompression);
  EXPECT_EQ(QResource(":/zstd/click.wav").compressionAlgorithm(), QResource::ZstdCompression);

  const ApplicationResources resources;
  const std::string file = ReadFile(wav);
  ASSERT_FALSE(file.empty());
  for (const char* path : {":/plain/click.wav", ":/zlib/click.wav", ":/zstd/click.wav"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Bytes(resources.GetResource(path)), file);
    // A length of -1 means the whole path, as leaving it out does.
    EXPECT_EQ(Bytes(resources.GetResource(path, -1)), file);
    const auto cache = LoadResourceAudio(resources, path);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetLengthInFrames(), 22050u);
  }
}

TEST(ResourceAudio, MonoMissingAndBrokenResourcesGiveNoCache) {
  TempDir dir;
  MustRun("mkdir -p " + Quoted(dir / "odd"));
  MustRun("sox -D -n -r 44100 -b 16 -c 1 " + Quoted(dir / "odd/mono.wav") + " synth 0.25 sine 440");
  test::WriteFile(dir / "odd/text.wav", "not a wave file at all");
  const RegisteredFolder odd(dir, "odd", "/odd", "", {"mono.wav", "text.wav"});
  const ApplicationResources resources;
  // The three fail for different reasons: a valid file with one channel, a file that is not a
  // wave, and a path nobody registered. The loader answers null each time.
  EXPECT_EQ(LoadResourceAudio(resources, ":/odd/mono.wav"), nullptr);
  EXPECT_EQ(LoadResourceAudio(resources, ":/odd/text.wav"), nullptr);
  EXPECT_EQ(LoadResourceAudio(resources, ":/odd/none.wav"), nullptr);
  EXPECT_TRUE(resources.GetResource(":/odd/none.wav").bad());
  // A length shorter than the text takes only that much of it.
  EXPECT_FALSE(resources.GetResource(":/odd/mono.wavXYZ", 14).bad());
}

}  // namespace
}  // namespace corvane::quillfin
