/*
 * Drives a Voice around a scripted implementation and checks three things: which calls reach the
 * implementation, what the stopped callback is told, and the state the voice is left in. Each test
 * builds a Fixture, whose raw pointer to the implementation lets it set state directly and read
 * back the recorded calls. Voice messages pass through the realtime log, so tests that look for
 * one drain the log before capturing and again before checking.
 */
#include "corvane/audio/sampler/voice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/log/realtime_log.h"
#include "scripted_voice.h"
#include "support/log_capture.h"
#include "support/realtime_assertion.h"
#include "support/realtime_scope.h"

namespace corvane::audio {
namespace {

using test::ScriptedVoice;
using Mode = Voice::StopMode;

// What the stopped callback reported: a count, and the arguments of the latest call. The flag
// means something only once times is above 0, since it starts out false.
struct Told {
  int times = 0;
  bool endedByItself = false;
  std::shared_ptr<Sample> sample;
};

// A voice on a scripted implementation, started on a sample, with a recording stopped callback.
struct Fixture {
  // The default id is the 3 that the expected log messages end with.
  explicit Fixture(std::int32_t id = 3) {
    auto impl = std::make_unique<ScriptedVoice>(0.5f);
    // Taken before the move empties impl. The voice owns the implementation, so this pointer is
    // good only while the voice lives.
    scripted = impl.get();
    voice = std::make_unique<Voice>(id, std::move(impl));
    voice->SetSampleRate(48000.0);
    // The fade keeps its own sample rate and needs it to turn a duration in seconds into frames.
    voice->GetStopFade().SetSampleRate(48000.0);
    // The callback captures this, so a fixture has to stay at the address where it was built.
    voice->SetStoppedCallback([this](const std::shared_ptr<Sample>& s, Voice&, bool byItself) {
      ++told.times;
      told.endedByItself = byItself;
      told.sample = s;
    });
    // This starts the implementation directly, past the Voice, so the note and the held flag have
    // to be set by hand below.
    scripted->Start(sample, 60, 1.0);
    voice->SetNote(60);
    voice->SetHeld(true);
    // Drops the setup calls, so that tests compare only what their own actions cause.
    scripted->ClearCalls();
  }
  std::shared_ptr<Sample> sample = std::make_shared<test::FakeSample>();
  ScriptedVoice* scripted;
  std::unique_ptr<Voice> voice;
  Told told;
};

const char* const kAlreadyStopped = "Trying to release voice when already stopped!!  Voice ID: 3";

// Crosses four states, both note-off settings and three modes. The rows show that IMMEDIATE acts
// like RELEASE and then makes sure of a stop: in state 1 it gives Release, Stop, or just Stop when
// note-off is ignored, while in state 2 one Stop is enough. FORCE_RELEASE gives the same result
// whether or not note-off is ignored. The callback is told exactly in the rows that contain a
// Stop.
TEST(Voice, StopActsByStateIgnoringNoteOffAndMode) {
  struct Case {
    int state;
    bool ignores;
    Mode mode;
    std::vector<std::string> calls;
    bool told;  // with ended-by-itself false
    bool warned;
  };
  using V = std::vector<std::string>;
  const V none, release{"Release"}, stop{"Stop"}, releaseStop{"Release", "Stop"};
  const Case cases[] = {
      {0, false, Mode::RELEASE, none, false, true},
      {0, false, Mode::IMMEDIATE, stop, true, true},
      {0, false, Mode::FORCE_RELEASE, none, false, true},
      {0, true, Mode::RELEASE, none, false, false},
      {0, true, Mode::IMMEDIATE, stop, true, false},
      {0, true, Mode::FORCE_RELEASE, none, false, true},
      {1, false, Mode::RELEASE, release, false, false},
      {1, false, Mode::IMMEDIATE, releaseStop, true, false},
      {1, false, Mode::FORCE_RELEASE, release, false, false},
      {1, true, Mode::RELEASE, none, false, false},
      {1, true, Mode::IMMEDIATE, stop, true, false},
      {1, true, Mode::FORCE_RELEASE, release, false, false},
      {2, false, Mode::RELEASE, stop, true, false},
      {2, false, Mode::IMMEDIATE, stop, true, false},
      {2, false, Mode::FORCE_RELEASE, stop, true, false},
      {2, true, Mode::RELEASE, none, false, false},
      {2, true, Mode::IMMEDIATE, stop, true, false},
      {2, true, Mode::FORCE_RELEASE, stop, true, false},
      {3, false, Mode::RELEASE, none, false, true},
      {3, false, Mode::IMMEDIATE, stop, true, true},
      {3, false, Mode::FORCE_RELEASE, none, false, true},
      {3, true, Mode::RELEASE, none, false, false},
      {3, true, Mode::IMMEDIATE, stop, true, false},
      {3, true, Mode::FORCE_RELEASE, none, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", ignores note-off " << c.ignores
                                    << ", mode " << static_cast<int>(c.mode));
    // Flushes messages left by earlier rows or tests, which would otherwise land in this row's
    // capture.
    log::DrainRealtimeLog();
    corvane::test::LogCapture capture;
    Fixture f;
    f.scripted->state = c.state;
    f.scripted->ignoresNoteOff = c.ignores;
    f.voice->Stop(c.mode, 0.25f);
    log::DrainRealtimeLog();
    EXPECT_EQ(f.scripted->Names(), c.calls);
    EXPECT_EQ(f.told.times, c.told ? 1 : 0);
    if (c.told) {
      EXPECT_FALSE(f.told.endedByItself);
      EXPECT_EQ(f.told.sample, f.sample);
    }
    EXPECT_EQ(capture.Contains(google::GLOG_WARNING, std::string("[Audio] ") + kAlreadyStopped),
              c.warned);
    // The held flag clears in every row, even where the release itself is ignored.
    EXPECT_FALSE(f.voice->IsHeld());
    // Only a Stop gives up the note; a voice that was merely released still reports 60.
    const bool ended = std::find(c.calls.begin(), c.calls.end(), "Stop") != c.calls.end();
    EXPECT_EQ(f.voice->GetNote(), ended ? -1 : 60);
    if (std::find(c.calls.begin(), c.calls.end(), "Release") != c.calls.end()) {
      // 0.25 is exact in both float and double, so plain equality holds after the conversion.
      EXPECT_EQ(f.scripted->releaseVelocity, 0.25);
    }
  }
}

// Without a sample, Stop returns before it changes anything: even the held flag survives, unlike
// in the table above.
TEST(Voice, StopWithoutASampleDoesNothing) {
  Fixture f;
  f.scripted->sample.reset();
  f.voice->Stop(Mode::IMMEDIATE, 0.0f);
  EXPECT_TRUE(f.scripted->Names().empty());
  EXPECT_TRUE(f.voice->IsHeld());
  EXPECT_EQ(f.told.times, 0);
}

TEST(Voice, StopDuringTheStopFadeEndsWithoutTellingAgain) {
  Fixture f;
  // The notified flag is not set here, so the running fade alone is what keeps the callback quiet.
  f.voice->GetStopFade().StartByDuration(0.003, 1.0, 0.0);
  f.voice->Stop(Mode::IMMEDIATE, 0.0f);
  EXPECT_EQ(f.told.times, 0);
  EXPECT_EQ(f.scripted->Count(ScriptedVoice::STOP), 1);
  EXPECT_FALSE(f.voice->GetStopFade().IsRunning());
  EXPECT_EQ(f.voice->GetStopFade().GetCurrentGain(), 0.0);
}

TEST(Voice, AFinishedStopFadeEndsAPlayingVoiceWithOneCallback) {
  Fixture f;
  AudioBuffer buffer(2, 64);
  AudioBufferView view(buffer);
  // The sampler tells the callback when it starts the fade of a steal.
  f.voice->SetStoppedNotified(true);
  f.voice->GetStopFade().StartByDuration(0.003, 1.0, 0.0);  // 144 frames
  f.voice->Render(view);
  f.voice->Render(view);
  EXPECT_EQ(f.scripted->state, ScriptedVoice::PLAYING);
  // The first frame of the second block is frame 64 of the 144-frame fade, so it is still audible.
  EXPECT_GT(buffer.GetChannel(0)[0], 0.0f);
  f.voice->Render(view);
  // Two blocks cover 128 frames and the third passes 144, so Stop follows the third Render.
  EXPECT_EQ(f.scripted->Names(), (std::vector<std::string>{"Render", "Render", "Render", "Stop"}));
  EXPECT_EQ(f.told.times, 0);
  EXPECT_EQ(f.voice->GetNote(), -1);
  EXPECT_FALSE(f.voice->IsStoppedNotified());
  EXPECT_EQ(buffer.GetChannel(1)[63], 0.0f);  // faded to 0 by the end
  // Whole blocks count, 3 × 64, although the fade ended at frame 144.
  EXPECT_EQ(f.voice->GetFramesRendered(), 192);
  EXPECT_EQ(f.voice->GetPlayedSeconds(), 0.0);  // idle now
}

TEST(Voice, AVoiceThatEndsByItselfTellsTrueUnlessAlreadyTold) {
  for (bool alreadyTold : {false, true}) {
    SCOPED_TRACE(alreadyTold);
    Fixture f;
    // The end falls inside the second block: 64 frames are played after the first, 128 after the
    // second.
    f.scripted->endAfter = 100;
    f.voice->SetStoppedNotified(alreadyTold);
    AudioBuffer buffer(2, 64);
    AudioBufferView view(buffer);
    f.voice->Render(view);
    EXPECT_EQ(f.told.times, 0);
    EXPECT_DOUBLE_EQ(f.voice->GetPlayedSeconds(), 64 / 48000.0);
    f.voice->Render(view);
    EXPECT_EQ(f.told.times, alreadyTold ? 0 : 1);
    // When already told, the callback never runs and the flag keeps its default, so only the first
    // pass tests it.
    EXPECT_TRUE(f.told.endedByItself || alreadyTold);
    EXPECT_EQ(f.scripted->Count(ScriptedVoice::STOP), 1);
    EXPECT_EQ(f.voice->GetNote(), -1);
  }
}

TEST(Voice, RenderingAVoiceThatDoesNotPlayLogsAndGivesSilence) {
  log::DrainRealtimeLog();
  corvane::test::LogCapture capture;
  Fixture f;
  f.scripted->state = ScriptedVoice::END_WHILE_HELD;
  AudioBuffer buffer(2, 16);
  // A stale value that must be overwritten, which shows that Render clears the buffer and does not
  // just leave it.
  buffer.GetChannel(0)[3] = 7.0f;
  AudioBufferView view(buffer);
  f.voice->Render(view);
  log::DrainRealtimeLog();
  EXPECT_EQ(buffer.GetChannel(0)[3], 0.0f);
  EXPECT_EQ(view.GetSilentMask(), AudioBufferView::kAllSilent);
  EXPECT_EQ(f.scripted->Count(ScriptedVoice::RENDER), 0);
  EXPECT_TRUE(
      capture.Contains(google::GLOG_ERROR,
                       "[Audio] You should avoid trying to pull audio from this Voice if it "
                       "is not playing.  Voice ID: 3"));
}

TEST(Voice, PassesTheTempoMapAndHasTheImplementationDefaults) {
  Fixture f;
  auto map = std::make_shared<const musical_theory::TempoMap>(120.0, 0.25,
                                                              musical_theory::DefaultTimeSignature);
  f.voice->SetTempoMap(map);
  EXPECT_EQ(f.scripted->tempoMap, map);

  // A minimal implementation keeps the defaults of the optional operations.
  class Minimal : public Voice::VoiceImpl {
   public:
    void Start(const std::shared_ptr<Sample>&, int, double) override {}
    void Release(double) override {}
    void Stop() override {}
    void StartAt(const std::shared_ptr<Sample>&, int, std::int64_t, std::int64_t, std::int64_t,
                 std::int64_t) override {}
    std::shared_ptr<Sample> GetSample() const override { return nullptr; }
    int GetState() const override { return IDLE; }
    double GetPlayhead() const override { return 0; }
    bool IgnoresNoteOff() const override { return false; }
    double GetParameter(std::uint32_t) const override { return 0; }
    void SetParameter(std::uint32_t, double) override {}
    void Prepare(std::uint64_t, double) override {}
    void Render(AudioBufferView&) override {}
    void Reset() override {}
  } minimal;
  minimal.SetTranspose(5);
  EXPECT_EQ(minimal.GetTranspose(), 0);
  minimal.SetTempoMap(map);
  EXPECT_EQ(map.use_count(), 2);  // this test and the scripted voice: the minimal one dropped it
  EXPECT_EQ(minimal.voiceId, -1);
  EXPECT_EQ(minimal.listener, nullptr);
  EXPECT_EQ(minimal.parameterValues.size(), 25u);
  EXPECT_EQ(minimal.parameterValues[StandardSampleDefinition::PLAYBACK_SPEED], 1.0);

  // These getters answer from the voice's own fields, so a null implementation is enough here.
  const Voice fresh(0, nullptr);
  EXPECT_EQ(fresh.GetNote(), -1);
  EXPECT_FALSE(fresh.IsHeld());
  EXPECT_EQ(fresh.GetOutputChannels().firstChannel, 0);
  EXPECT_EQ(fresh.GetOutputChannels().numChannels, 2);
  EXPECT_FALSE(fresh.GetStopFade().IsRunning());
  EXPECT_EQ(fresh.GetStopFade().GetCurrentGain(), 1.0);
}

TEST(Voice, RenderAndStopAllocateAndLockNothing) {
  Fixture f;
  // Ends after 50 of the 60 blocks; the state check in the loop skips the rest, which would only
  // log.
  f.scripted->endAfter = 64 * 50;
  AudioBuffer buffer(2, 64);
  AudioBufferView view(buffer);
  // Opened after the fixture and the buffer are made, because building them allocates.
  corvane::test::RealtimeScope scope;
  for (int block = 0; block < 60; ++block) {
    if (f.scripted->state == ScriptedVoice::PLAYING) f.voice->Render(view);
  }
  // The voice has ended by now, so it needs a sample again for the two stops below to have
  // something to act on.
  f.scripted->Start(f.sample, 61, 1.0);
  f.voice->Stop(Mode::RELEASE, 0.5f);
  f.voice->Stop(Mode::IMMEDIATE, 0.5f);
  f.voice->Stop(Mode::IMMEDIATE, 0.5f);  // no sample any more
  f.voice->Render(view);                 // not playing: logs
  EXPECT_TRUE(corvane::test::IsRealtimeSafe(scope));
  // Runs after the check, so writing out the queued message does not count against the realtime
  // code.
  log::DrainRealtimeLog();
}

}  // namespace
}  // namespace corvane::audio
