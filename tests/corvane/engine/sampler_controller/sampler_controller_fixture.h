/*
 * Drives a controller block by block with no model behind it. Tests put samples straight into the
 * audio half, render through the driver, then judge the returned channels, the sampler's voices or
 * the reports that the recorder collected. Pads and songs draw on one noise cache shared by the
 * whole test process, while controller, distributor and recorder are new for each test. Fixtures
 * that build their own controller can still borrow the noise, the rate and the silence check.
 */
#pragma once
// A sampler controller of 17 buses at 48 kHz over sox-made noise, with the block driver, a
// recorder of the reports that reach the message-thread half, and pads made as the message side
// makes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/extended_voice.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/note_names.h"
#include "corvane/engine/sampler_controller.h"
#include "corvane/log/realtime_log.h"
#include "support/audio_files.h"
#include "support/block_driver.h"

namespace corvane::quillfin::engine::test {

using audio::StandardSampleDefinition;
using Audio = SamplerController::Audio;

constexpr double kRate = 48000.0;

// What reached SamplerController::Main, in order.
struct ReportRecorder : SamplerController::Main::Receiver {
  // One shape for three calls: `index` holds the slot, pad or note, `value` the playhead or
  // position (0 for a note), and `flag` is asUndoAction for "empty", isPad for "note" and false
  // for "slice".
  struct Report {
    std::string kind;  // "slice", "empty", "note"
    int index;
    double value;
    bool flag;
  };
  void ReportPlayingSlice(int slot, double playhead) override {
    reports.push_back({"slice", slot, playhead, false});
  }
  void PlaceSliceOnEmptyPad(int pad, double position, bool asUndoAction) override {
    reports.push_back({"empty", pad, position, asUndoAction});
  }
  void SetLastMidiNote(unsigned note, bool isPad) override {
    reports.push_back({"note", static_cast<int>(note), 0.0, isPad});
  }
  // Copies the matches in order of arrival, so the result stays valid while more reports come in.
  // The order between different kinds shows only in `reports`.
  std::vector<Report> Of(const std::string& kind) const {
    std::vector<Report> found;
    for (const Report& r : reports)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  std::vector<Report> reports;
};

class SamplerControllerTest : public testing::Test {
 public:
  // Each bus is a stereo pair, so the driver gets 2 * 17 = 34 channels by default. The receiver is
  // set before the first block, so no report from rendering is missed.
  explicit SamplerControllerTest(int buses = 17)
      : buses_(buses),
        controller(std::make_unique<SamplerController>(buses, distributor, nullptr)),
        driver(*controller, distributor, nullptr, kRate, 2 * buses) {
    distributor.SetMapping(MidiDistributor::GenericKeyboard());
    controller->GetMain().SetReceiver(&recorder);
    driver.Prepare(4096);
  }
  ~SamplerControllerTest() override { log::DrainRealtimeLog(); }

  // Noise() calls this while building its own static, so the directory is finished first and
  // therefore destroyed after the cache made from its file.
  static const corvane::test::TempDir& Dir() {
    static corvane::test::TempDir dir;
    return dir;
  }
  // The file is made and loaded on the first call only; later calls return the same 4 s of noise.
  // It is a reference to the shared pointer itself, so assigning to it would change the noise for
  // every later test.
  static std::shared_ptr<audio::AudioCache>& Noise() {
    static std::shared_ptr<audio::AudioCache> cache = corvane::test::LoadWavIntoCache(
        corvane::test::MakeSoxFile(Dir(), "noise.wav", "-r 48000 -b 32 -e floating-point -c 2",
                                   "synth 4 whitenoise gain -6"));
    return cache;
  }

  // A pad's sample as the message side makes it: slot, trigger range, hold or trigger mode.
  std::shared_ptr<audio::AudioCacheSample> MakePad(int pad, double start, double end,
                                                   unsigned outputChannel = 0,
                                                   std::shared_ptr<audio::AudioCache> cache = {}) {
    auto sample = std::make_shared<audio::AudioCacheSample>(cache ? cache : Noise(),
                                                            GetExtendedSampleDefinition());
    sample->id = pad;
    sample->values[StandardSampleDefinition::START_POSITION] = start;
    sample->values[StandardSampleDefinition::END_POSITION] = end;
    // Read once, when the pad is made: momentary gives 0, so a note-off counts, otherwise 1. Set
    // the mode before making the pad.
    sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] =
        controller->GetAudio().IsMomentary() ? 0.0 : 1.0;
    // Output channel 3 gives first channel 6, the pair 6 and 7.
    sample->outputChannels = {static_cast<std::int32_t>(2 * outputChannel), 2};
    // The call gets the sample but no separate pad number, so the id is set before it.
    UpdateTriggerRange(*sample, controller->GetAudio().GetKeyboardModePad());
    keep.push_back(sample);
    return sample;
  }
  void AddPad(int pad, double start, double end, unsigned outputChannel = 0) {
    audio().AddSample(MakePad(pad, start, end, outputChannel), pad);
  }
  void AddSong(std::shared_ptr<audio::AudioCache> cache) {
    // The cache must not be null here: unlike MakePad there is no fallback to the noise, and its
    // duration is read below.
    auto sample = std::make_shared<audio::AudioCacheSample>(cache, GetExtendedSampleDefinition());
    sample->id = SamplerController::kSongSlot;
    // All three notes are the same value, 255, above the highest MIDI note of 127, so no key
    // strikes the song.
    sample->nominalNote = sample->lowNote = sample->highNote = SamplerController::kSongNote;
    sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
    sample->values[StandardSampleDefinition::END_POSITION] = cache->Duration();
    keep.push_back(sample);
    audio().AddSample(sample, SamplerController::kSongSlot);
  }

  Audio& audio() { return controller->GetAudio(); }
  audio::Sampler& sampler() { return audio().GetSampler(); }
  std::vector<std::vector<float>> Render(const std::vector<corvane::test::ScoreEvent>& score,
                                         std::int64_t frames, int block = 512) {
    return driver.Render(score, frames, block);
  }
  // Renders blocks without MIDI.
  std::vector<std::vector<float>> Run(std::int64_t frames, int block = 512) {
    return Render({}, frames, block);
  }
  // Whether the one voice playing, on pad 0's pair, is in a release of `seconds`: still sounding
  // in the next block (unless the release takes no time), fading, and gone and silent after it.
  testing::AssertionResult ReleasesOver(double seconds) {
    // For 0.1 s this is 4800 frames: 5824 are rendered, frames 2400 to 2911 must peak below a
    // tenth of the first 512, and frames 4801 to 5823 must be exactly 0. A linear fade, only half
    // down by then, would not pass. The release must already be requested, as rendering here moves
    // the controller on.
    const auto frames = static_cast<std::int64_t>(seconds * kRate);
    const std::vector<float> out = Run(frames + 1024)[0];
    const auto peak = [&](std::int64_t from, std::int64_t to) {
      float most = 0.0f;
      for (std::int64_t i = from; i < to; ++i) most = std::max(most, std::fabs(out[i]));
      return most;
    };
    // With a release of 0 s there is no fade to measure, so only the silence from frame 1 on and
    // the ended voice are checked.
    if (frames > 0 && !(peak(frames / 2, frames / 2 + 512) < 0.1f * peak(0, 512)))
      return testing::AssertionFailure() << "no fade: " << peak(0, 512) << " at first, "
                                         << peak(frames / 2, frames / 2 + 512) << " halfway";
    if (frames > 0 && peak(0, 512) == 0.0f) return testing::AssertionFailure() << "silent at once";
    if (peak(frames + 1, frames + 1024) != 0.0f)
      return testing::AssertionFailure() << "still sounding after the release";
    // Silence alone does not prove the end, since a voice could stay active without sounding.
    if (!sampler().GetActiveVoices().empty()) return testing::AssertionFailure() << "not ended";
    return testing::AssertionSuccess();
  }

  int buses_;
  MidiDistributor distributor;
  std::unique_ptr<SamplerController> controller;
  corvane::test::BlockDriver driver;
  ReportRecorder recorder;
  // Holds a reference to each sample made here, so the audio half dropping its own does not free
  // the sample in the middle of a test.
  std::vector<std::shared_ptr<audio::Sample>> keep;
};

inline bool AllZero(const std::vector<float>& x, std::size_t from = 0,
                    std::size_t to = static_cast<std::size_t>(-1)) {
  // The default end is the largest size, cut here to the vector's length. An empty range, or a
  // `from` past the end, counts as all zero, so a caller must make sure there are frames to check.
  to = std::min(to, x.size());
  for (std::size_t i = from; i < to; ++i)
    if (x[i] != 0.0f) return false;
  return true;
}

}  // namespace corvane::quillfin::engine::test
