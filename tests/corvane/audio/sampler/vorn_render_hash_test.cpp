// The exact output of the time stretch, pinned: hashes of every float of long renders across
// frame sizes, hops, pitch ratios, speeds and directions, through the phase vocoder alone and
// through the Vorn source with samples at the host's rate and resampled to it, and of the audio
// cache source's resampled reads (loops and crossfades included). The hashes were taken from the
// code before its hops were made cheaper; any change of a single bit fails here. Renders in
// several block sizes must give the same hash.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/vorn_audio_source.h"
#include "corvane/audio/signal/phase_vocoder.h"
#include "support/temp_dir.h"
#include "vorn_test_support.h"

namespace corvane::audio {
namespace {

using test::Signal;

// FNV-1a over the bits of each float.
class Hash {
 public:
  void Add(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, x + i, sizeof(bits));
      for (int b = 0; b < 4; ++b) {
        value_ ^= (bits >> (8 * b)) & 0xffu;
        value_ *= 0x100000001b3ull;
      }
    }
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64, value);
  return text;
}

// Plucked chords over quiet pink noise, different in each channel, with a silent gap and a click:
// peaks that move, transients and silence for the regions to follow. 4.3 s long.
Signal Music(const corvane::test::TempDir& dir, double rate) {
  Signal music = test::MakeSoxSignal(dir, rate, "synth 4 pluck 196 pluck 294 gain -3 pad 0.3@1.5");
  const Signal noise = test::MakeSoxSignal(dir, rate, "synth 4.3 pinknoise gain -24");
  for (std::size_t i = 0; i < music.frames(); ++i) {
    music.left[i] += noise.left[i];
    music.right[i] += noise.right[i];
  }
  const auto click = static_cast<std::size_t>(2.5 * rate);
  for (std::size_t i = click; i < click + 8; ++i) music.left[i] = music.right[i] = 0.8f;
  return music;
}

class StretchBits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corvane::test::TempDir;
    music48_ = new Signal(Music(*dir_, 48000.0));
    music44_ = new Signal(Music(*dir_, 44100.0));
    music96_ = new Signal(Music(*dir_, 96000.0));
  }
  static void TearDownTestSuite() {
    delete music96_;
    delete music44_;
    delete music48_;
    delete dir_;
  }

  static const Signal& MusicAt(double rate) {
    return rate == 48000.0 ? *music48_ : rate == 44100.0 ? *music44_ : *music96_;
  }
  static std::string Name(double sampleRate, double hostRate, double speed, double pitch) {
    return std::to_string(sampleRate) + " on " + std::to_string(hostRate) + " speed " +
           std::to_string(speed) + " pitch " + std::to_string(pitch);
  }

  static corvane::test::TempDir* dir_;
  static Signal* music48_;
  static Signal* music44_;
  static Signal* music96_;
};

corvane::test::TempDir* StretchBits::dir_ = nullptr;
Signal* StretchBits::music48_ = nullptr;
Signal* StretchBits::music44_ = nullptr;
Signal* StretchBits::music96_ = nullptr;

struct VocoderCase {
  std::uint32_t size;
  std::uint32_t hop;
  double speed;
  double pitch;
  std::uint64_t hash;
};

// Hops of the vocoder alone over the music, the window moving on by the hop the speed asks for
// (with its fraction carried), through every way of making a hop: at once; in steps with the
// state saved, a hop made, undone and made again; and in a second vocoder that imports the state.
// Windows of noise bursts, silence and values that are not finite come in between.
std::uint64_t VocoderHops(const Signal& music, const VocoderCase& c, bool stepped) {
  PhaseVocoder vocoder;
  EXPECT_TRUE(vocoder.Configure(c.size, c.hop));
  PhaseVocoder other;
  EXPECT_TRUE(other.Configure(c.size, c.hop));
  std::vector<float> window[2] = {std::vector<float>(c.size), std::vector<float>(c.size)};
  std::vector<float> out[2] = {std::vector<float>(c.hop), std::vector<float>(c.hop)};
  const float* in[2] = {window[0].data(), window[1].data()};
  float* output[2] = {out[0].data(), out[1].data()};
  const std::uint32_t bins = c.size / 2;
  std::vector<std::int32_t> currentMap(bins), previousMap(bins);
  std::vector<float> rotation(bins), tails(2 * c.hop);
  Hash hash;
  double position = 0.0;
  const int hops = 40;
  for (int h = 0; h < hops; ++h) {
    const double step = c.speed * c.hop;
    const auto advance =
        static_cast<std::int64_t>(std::floor(position + step) - std::floor(position));
    position += step;
    const auto first = static_cast<std::size_t>(std::floor(position)) % (music.frames() - c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      window[0][i] = music.left[first + i];
      window[1][i] = music.right[first + i];
    }
    if (h == 11) std::fill(window[1].begin(), window[1].end(), 0.0f);
    if (h == 17) {
      window[0][c.size / 3] = std::numeric_limits<float>::quiet_NaN();
      window[1][c.size / 2] = std::numeric_limits<float>::infinity();
    }
    if (h == 23) {
      std::fill(window[0].begin(), window[0].end(), 0.0f);
      std::fill(window[1].begin(), window[1].end(), 0.0f);
    }
    PhaseVocoder& v = (stepped && h >= hops / 2) ? other : vocoder;
    if (stepped && h == hops / 2) {
      bool firstHop = true;
      vocoder.ExportState(currentMap.data(), previousMap.data(), rotation.data(), tails.data(),
                          firstHop);
      other.ImportState(currentMap.data(), previousMap.data(), rotation.data(), tails.data(),
                        firstHop);
    }
    if (!stepped) {
      v.ProcessHop(in, output, c.speed, advance, c.pitch);
    } else {
      // Made once with other settings and undone, then made in steps.
      v.SaveState();
      v.ProcessHop(in, output, c.speed + 0.5, advance + 3, c.pitch * 1.1);
      v.RestoreState();
      v.SaveState();
      v.BeginHop(in, output, c.speed, advance, c.pitch);
      while (!v.RunHopStep()) {
      }
    }
    hash.Add(out[0].data(), c.hop);
    hash.Add(out[1].data(), c.hop);
  }
  return hash.value();
}

TEST_F(StretchBits, VocoderHopsAreBitExact) {
  const VocoderCase cases[] = {
      {4096, 256, 1.0, 1.0, 0x23fc6a2e0e563528ull},
      {4096, 256, 1.0, 1.189207115, 0xa5a08ae66f4c7a69ull},
      {4096, 256, 0.8, 0.5, 0x9fb15154addf1475ull},
      {4096, 256, 1.25, 2.3, 0x371f33ba5a31a2a8ull},
      {4096, 256, 2.7, 0.891, 0xadf6481126ee72a4ull},
      {4096, 256, 0.0, 1.19, 0x966f98dfc8c7dbf6ull},
      {8192, 512, 1.0, 1.189207115, 0xec8626beeb6e6cc5ull},
      {8192, 512, 0.61, 1.7, 0x1c033fd341e6fdd4ull},
      {16384, 1024, 1.0, 1.189207115, 0x41876b7eaa4cd7fbull},
      {16384, 1024, 1.9, 0.75, 0x9460c5542fb7aaeeull},
      {1024, 100, 1.3, 1.05, 0xbe489e73bf99abb8ull},
      {256, 128, 0.5, 1.5, 0x8aab1fe004435493ull},
      {32, 16, 1.0, 1.2, 0x2269b28d7ad2ed1dull},
      {2048, 7, 3.0, 0.6, 0x27fecf0eaaa0389aull},
  };
  for (const VocoderCase& c : cases) {
    const std::string name = std::to_string(c.size) + "/" + std::to_string(c.hop) + " speed " +
                             std::to_string(c.speed) + " pitch " + std::to_string(c.pitch);
    const std::uint64_t once = VocoderHops(*music48_, c, false);
    const std::uint64_t stepped = VocoderHops(*music48_, c, true);
    EXPECT_EQ(Hex(stepped), Hex(once)) << name;
    EXPECT_EQ(Hex(once), Hex(c.hash)) << name;
  }
}

struct RenderCase {
  double sampleRate;
  double hostRate;
  double speed;
  double pitch;
  std::uint64_t hash;
};

// Two seconds of the source from 0.4 s in host blocks of `block` frames, hops made when due.
std::uint64_t RenderHash(VoiceAudioSource& source, double seconds, double rate,
                         std::uint64_t block) {
  const auto frames = static_cast<std::uint64_t>(seconds * rate);
  const Signal out = test::Render(source, frames, rate, block);
  Hash hash;
  hash.Add(out.left.data(), out.frames());
  hash.Add(out.right.data(), out.frames());
  return hash.value();
}

TEST_F(StretchBits, VornRendersAreBitExactInEveryBlockSize) {
  const RenderCase cases[] = {
      {48000.0, 48000.0, 1.0, 1.189207115, 0xe436c6c5662772e9ull},
      {48000.0, 48000.0, 0.8, 0.75, 0xcaa567a3c7a484faull},
      {48000.0, 48000.0, -1.25, 1.5, 0xc5f0d7e29ce53997ull},
      {44100.0, 48000.0, 1.0, 1.189207115, 0x026982a81ebbc481ull},
      {44100.0, 48000.0, 0.7, 1.0, 0xbd0e184b0cdbcb31ull},
      {44100.0, 48000.0, -1.6, 0.85, 0xefe1fd4955f321adull},
      {96000.0, 48000.0, 1.0, 1.3, 0x15c3a1899076bd86ull},
      {96000.0, 48000.0, -0.9, 1.0, 0x8e3158506fb4755cull},
      {44100.0, 96000.0, 1.1, 1.189207115, 0x2f0a76c5f6e1cf4full},
      {96000.0, 96000.0, 2.2, 0.8, 0x7fe92912a026f52dull},
  };
  for (const RenderCase& c : cases) {
    const Signal& music = MusicAt(c.sampleRate);
    const std::string name = Name(c.sampleRate, c.hostRate, c.speed, c.pitch);
    const auto sample = test::MakeSample(music);
    std::uint64_t first = 0;
    for (std::uint64_t block : {std::uint64_t{64}, std::uint64_t{333}, std::uint64_t{2048}}) {
      VornAudioSource source;
      source.Prepare(512, c.hostRate);
      source.SetSample(sample);
      source.SetSpeed(c.speed);
      source.SetPitchRatio(c.pitch);
      source.SetSpreadingHops(block == 64);
      source.SetUsingHopWorkers(false);
      source.SetPosition(c.speed < 0.0 ? 3.6 : 0.4);
      const std::uint64_t hash = RenderHash(source, 2.0, c.hostRate, block);
      if (block == 64) first = hash;
      EXPECT_EQ(Hex(hash), Hex(first)) << name << ", blocks of " << block;
    }
    EXPECT_EQ(Hex(first), Hex(c.hash)) << name;
  }
}

struct ReadCase {
  double sampleRate;
  double hostRate;
  double speed;
  double pitch;
  std::int64_t loopStart;
  std::int64_t loopEnd;
  std::int64_t crossfade;
  int crossfadeType;
  // In blocks of 64, 333 and 4096 frames. A loop's reads still depend on the block size: the
  // reader's position is wrapped after each chunk, and at a step that is not a dyadic fraction
  // its sums round differently from there on.
  std::uint64_t hashes[3];
};

TEST_F(StretchBits, ResampledReadsAreBitExactInEveryBlockSize) {
  const ReadCase cases[] = {
      {44100.0,
       48000.0,
       1.0,
       1.0,
       -1,
       -1,
       0,
       0,
       {0xc34d2cede97d9271ull, 0xc34d2cede97d9271ull, 0xc34d2cede97d9271ull}},
      {44100.0,
       48000.0,
       -1.0,
       1.0,
       -1,
       -1,
       0,
       0,
       {0x6fe41379086022a7ull, 0x6fe41379086022a7ull, 0x6fe41379086022a7ull}},
      {48000.0,
       48000.0,
       1.0,
       1.189207115,
       -1,
       -1,
       0,
       0,
       {0x10b91b504645b5f5ull, 0x10b91b504645b5f5ull, 0x10b91b504645b5f5ull}},
      {48000.0,
       48000.0,
       1.0,
       0.6,
       20000,
       70000,
       3000,
       AudioCacheSource::EQUAL_POWER,
       {0x09a4b16f678ae8afull, 0x7df03fb89133260aull, 0x5a6f9d5a167b810full}},
      {96000.0,
       48000.0,
       -1.0,
       1.3,
       30000,
       90000,
       5000,
       AudioCacheSource::LINEAR,
       {0x68604809a4275700ull, 0xd70acf7c94a124d7ull, 0xc747a8a944b7d09full}},
      {44100.0,
       48000.0,
       2.5,
       1.0,
       10000,
       150000,
       0,
       0,
       {0xf638f95e7f716ed4ull, 0xf638f95e7f716ed4ull, 0xf638f95e7f716ed4ull}},
      {44100.0,
       96000.0,
       1.0,
       0.5,
       -1,
       -1,
       0,
       0,
       {0xe53391faee780a26ull, 0xe53391faee780a26ull, 0xe53391faee780a26ull}},
      {48000.0,
       48000.0,
       1.0,
       40.0,
       -1,
       -1,
       0,
       0,
       {0xe99a76b8bf4762c5ull, 0xe99a76b8bf4762c5ull, 0xe99a76b8bf4762c5ull}},
  };
  for (const ReadCase& c : cases) {
    const Signal& music = MusicAt(c.sampleRate);
    const std::string name = Name(c.sampleRate, c.hostRate, c.speed, c.pitch) + " loop " +
                             std::to_string(c.loopStart) + "-" + std::to_string(c.loopEnd);
    const auto sample = test::MakeSample(music);
    const std::uint64_t blocks[3] = {64, 333, 4096};
    for (int b = 0; b < 3; ++b) {
      AudioCacheSource source;
      source.Prepare(blocks[b], c.hostRate);
      source.SetSample(sample);
      source.SetSpeed(c.speed);
      source.SetPitchRatio(c.pitch);
      source.SetLoop(c.loopStart, c.loopEnd);
      source.SetCrossfade(c.crossfade, c.crossfadeType);
      source.SetPosition(c.speed < 0.0 ? 3.7 : 0.2);
      const std::uint64_t hash = RenderHash(source, 3.0, c.hostRate, blocks[b]);
      EXPECT_EQ(Hex(hash), Hex(c.hashes[b])) << name << ", blocks of " << blocks[b];
      if (c.loopEnd - c.loopStart <= 0) EXPECT_EQ(c.hashes[b], c.hashes[0]) << name;
    }
  }
}

}  // namespace
}  // namespace corvane::audio
