// The source song following the host's transport, heard: a sox click track (a 1.5 kHz blip every
// 0.5 s, its tempo map a constant 120 BPM) played through the phase vocoder while the host plays
// at 90 BPM. Synced, the blips come every 0.5 × 120 / 90 s at their own pitch; the multiplier
// speeds them up; the host stopping silences the song from the first frame of the stopping block,
// and the host starting again starts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "song_connection_fixture.h"
#include "support/tone_measure.h"

namespace corvane::quillfin::engine::test {
namespace {

struct Blip {
  double centre;     // seconds, the centre of its energy
  double frequency;  // Hz
};

// The blips of a channel: stretches of sound separated by at least 0.1 s of near silence.
std::vector<Blip> FindBlips(const std::vector<float>& x, double rate) {
  std::vector<Blip> blips;
  const auto gap = static_cast<std::size_t>(0.1 * rate);
  std::size_t i = 0;
  while (i < x.size()) {
    if (std::fabs(x[i]) < 1e-3f) {
      ++i;
      continue;
    }
    std::size_t end = i, quiet = 0;
    for (std::size_t j = i; j < x.size() && quiet < gap; ++j) {
      if (std::fabs(x[j]) < 1e-3f) {
        ++quiet;
      } else {
        quiet = 0;
        end = j;
      }
    }
    double energy = 0.0, moment = 0.0;
    for (std::size_t j = i; j <= end; ++j) {
      const double e = static_cast<double>(x[j]) * x[j];
      energy += e;
      moment += e * static_cast<double>(j);
    }
    const std::vector<float> piece(x.begin() + static_cast<std::ptrdiff_t>(i),
                                   x.begin() + static_cast<std::ptrdiff_t>(end + 1));
    blips.push_back(
        {moment / energy / rate, corvane::test::PeakFrequency(piece, rate, 1500.0, 200.0)});
    i = end + 1;
  }
  return blips;
}

class ClickTrackTest : public SongConnectionTest {
 protected:
  static std::shared_ptr<audio::AudioCache>& Clicks() {
    static std::shared_ptr<audio::AudioCache> cache = corvane::test::LoadWavIntoCache(
        corvane::test::MakeSoxFile(Dir(), "clicks.wav", "-r 48000 -b 32 -e floating-point -c 2",
                                   "synth 0.05 sine 1500 fade 0.005 0.05 0.005 gain -6 "
                                   "pad 0 0.45 repeat 9"));
    return cache;
  }

  // A VORN song over the audio, its map a constant 120 BPM, synced to a host that plays
  // at 90 BPM.
  void ConnectSynced(std::shared_ptr<audio::AudioCache> audio, double multiplier) {
    Prepare(audio::PitchShiftingMethod::VORN, 120.0, true);
    {
      const data::ScopedRecordingPause pause(&model.GetHistory());
      song.tempoMap.Set(ConstantTempo(120.0));
      song.bpmMultiplier.Set(multiplier);
    }
    LoadSongAudio(std::move(audio));
    head.bpm = 90.0;
    head.playing = true;
    hostPlays = true;
    Connect();
  }

  static std::string ConstantTempo(double bpm) {
    const musical_theory::TempoMap map(bpm, 0.25, musical_theory::TimeSignature(4, 4));
    return model::SourceSong::SerializeTempoMap(&map);
  }

  void StartSong() {
    controller->GetAudio().Push(&SamplerController::Audio::PadOn, &controller->GetAudio(),
                                SamplerController::kSongSlot, 100.0f / 127.0f);
  }
};

TEST_F(ClickTrackTest, SyncedSongPlaysAtTheHostTempoAtItsOwnPitch) {
  struct Case {
    double multiplier;
    double spacing;
  };
  for (const Case c : {Case{1.0, 0.5 * 120.0 / 90.0}, Case{2.0, 0.5 * 120.0 / 180.0}}) {
    SCOPED_TRACE(c.multiplier);
    ConnectSynced(Clicks(), c.multiplier);
    EXPECT_EQ(song.playbackSpeed.Get(), c.multiplier);
    StartSong();
    const std::vector<std::vector<float>> out = Render(static_cast<std::int64_t>(4.0 * kRate));
    const std::vector<Blip> blips = FindBlips(out[0], kRate);
    ASSERT_GE(blips.size(), 5u);
    for (std::size_t i = 1; i + 1 < blips.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(blips[i].centre - blips[i - 1].centre, c.spacing, 0.001);
      EXPECT_NEAR(blips[i].frequency, 1500.0, 10.0);
    }
    Disconnect();
  }
}

TEST_F(ClickTrackTest, HostStopSilencesTheSongFromTheStoppingBlockAndAStartStartsNothing) {
  // Noise, so that every block of the song sounds.
  ConnectSynced(Noise(), 1.0);
  StartSong();
  for (int block = 0; block < 50; ++block) {
    const std::vector<std::vector<float>> out = RenderBlock();
    if (block < 40) continue;
    for (const std::vector<float>& channel : {out[0], out[1]})
      ASSERT_GT(*std::max_element(channel.begin(), channel.end()), 0.05f) << "block " << block;
  }

  // The stopping block and every block after it: exact zeros on every output, also once the host
  // plays again.
  head.playing = false;
  for (int block = 0; block < 40; ++block) {
    if (block == 20) head.playing = true;
    const std::vector<std::vector<float>> out = RenderBlock();
    for (std::size_t channel = 0; channel < out.size(); ++channel)
      for (float s : out[channel])
        ASSERT_EQ(s, 0.0f) << "block " << block << " channel " << channel;
  }
  EXPECT_EQ(controller->GetAudio().GetLastPlayingSlot(), -1);
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
