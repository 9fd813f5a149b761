// The processor in the test's process: buses, model wiring, block path, audio flag and timer.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "corvane/data/action_list.h"
#include "corvane/engine/project_controller.h"
#include "corvane/model/application.h"
#include "corvane/model/host.h"
#include "corvane/model/project.h"
#include "corvane/model/source_song.h"
#include "corvane/platform/denormals.h"
#include "corvane/quillfin/host_identity.h"
#include "corvane/quillfin/plugin_processor.h"
#include "corvane/quillfin/processor/fake_audio_engine.h"
#include "corvane/quillfin/processor/juce_environment.h"
#include "corvane/thread/command.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

using quillfin::HostIdentity;
using quillfin::HostKind;
using quillfin::PluginProcessor;
namespace model = quillfin::model;

// The default name matches none of the known hosts, so the processor gets 17 stereo buses, which
// is the 34 channels of a Block.
std::unique_ptr<PluginProcessor> MakeProcessor(const std::string& host = "corvane-test-host") {
  UseFrameworkMessageThread();
  return std::make_unique<PluginProcessor>(quillfin::IdentifyHost(host));
}

std::string RunCommand(PluginProcessor& processor, const std::string& command) {
  return processor.GetModel().RunCommandText(command);
}

// A block of 34 channels, every sample 1 so that a cleared channel shows.
struct Block {
  explicit Block(int frames = 256) : buffer(34, frames) {
    for (int channel = 0; channel < 34; ++channel) buffer.clear(channel, 0, frames);
    for (int channel = 0; channel < 34; ++channel) {
      for (int frame = 0; frame < frames; ++frame) buffer.setSample(channel, frame, 1.0f);
    }
  }
  // Takes the largest magnitude over all channels, so 0 means that every sample of the 34 channels
  // was overwritten or cleared.
  float Peak() const { return buffer.getMagnitude(0, buffer.getNumSamples()); }
  juce::AudioBuffer<float> buffer;
  juce::MidiBuffer midi;
};

TEST(HostIdentity, ClassifiesHostsByName) {
  struct Case {
    const char* name;
    HostKind kind;
  };
  // Case is ignored but position counts. Logic is found anywhere in the name, FL Studio only at
  // its start, and a bare "live" is accepted while "Live 12" is not.
  const Case cases[] = {{"Ableton Live 11", HostKind::kLive},
                        {"ABLETON LIVE", HostKind::kLive},
                        {"live", HostKind::kLive},
                        {"Live 12", HostKind::kOther},
                        {"Logic Pro", HostKind::kLogic},
                        {"my logic host", HostKind::kLogic},
                        {"FL Studio 21", HostKind::kFlStudio},
                        {"fl studio", HostKind::kFlStudio},
                        {"The FL Studio", HostKind::kOther},
                        {"Reaper", HostKind::kOther},
                        {"", HostKind::kOther}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quillfin::ClassifyHost(c.name), c.kind);
  }
  // A host that gives no name is known by the program running it.
  EXPECT_FALSE(quillfin::IdentifyHost("").name.empty());
  // A name that the host does give is kept unchanged.
  EXPECT_EQ(quillfin::IdentifyHost("Logic Pro").name, "Logic Pro");
}

TEST(PluginProcessor, DeclaresItsBusesByHost) {
  struct Case {
    const char* host;
    int buses;
    const char* second;
  };
  // With 16 buses the names run main, 2 to 16. With 17 they run main, 1 to 16, so the last bus is
  // "16" in both cases. The empty name is resolved from the running program, and the test binary
  // counts as neither Live nor Logic.
  const Case cases[] = {
      {"Ableton Live 11", 16, "2"}, {"Logic Pro", 16, "2"}, {"Reaper", 17, "1"}, {"", 17, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto processor = MakeProcessor(c.host);
    ASSERT_EQ(processor->getBusCount(false), c.buses);
    EXPECT_EQ(processor->getBusCount(true), 0);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2 * c.buses);
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "main");
    EXPECT_EQ(processor->getBus(false, 1)->getName(), c.second);
    EXPECT_EQ(processor->getBus(false, c.buses - 1)->getName(), "16");
    for (int bus = 0; bus < c.buses; ++bus) {
      EXPECT_EQ(processor->getBus(false, bus)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }
    // The model counts stereo pairs here, not single channels: 17 for a processor with 34 output
    // channels.
    EXPECT_EQ(processor->GetModel().GetApplication().outputChannelCount.Get(),
              static_cast<unsigned>(c.buses));
    EXPECT_EQ(processor->getName(), "Corvane Trove");
  }
}

TEST(PluginProcessor, RefusesEveryOtherBusLayout) {
  auto processor = MakeProcessor();
  const auto own = processor->getBusesLayout();
  EXPECT_TRUE(processor->checkBusesLayoutSupported(own));

  auto fewer = own;
  // Each variant differs from the processor's own layout in one point: a bus removed, one bus made
  // mono, or an input added. The first leaves 16 stereo buses, which is right for Live but still
  // refused for this host.
  fewer.outputBuses.removeLast();
  auto mono = own;
  mono.outputBuses.set(3, juce::AudioChannelSet::mono());
  auto withInput = own;
  withInput.inputBuses.add(juce::AudioChannelSet::stereo());
  for (const auto& layout : {fewer, mono, withInput}) {
    EXPECT_FALSE(processor->checkBusesLayoutSupported(layout));
  }
  // A refused layout must leave the current one in place, hence the bus count is checked again
  // afterwards.
  EXPECT_FALSE(processor->setBusesLayout(fewer));
  EXPECT_EQ(processor->getBusCount(false), 17);
}

TEST(PluginProcessor, StartsWithAnEmptyProjectAndFollowsTheUndoHistory) {
  auto processor = MakeProcessor();
  model::Project& project = processor->GetModel().GetProject();
  ASSERT_NE(processor->GetProjectController(), nullptr);
  EXPECT_EQ(project.GetController<model::Project::Interface>(), processor->GetProjectController());
  EXPECT_EQ(project.GetChildGroup<model::SourceSong>(), nullptr);
  EXPECT_FALSE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());

  // Two changes make two undo steps, so the test can stop between them. After both, only undo is
  // available; after one undo, both directions are; after the second undo, only redo is.
  for (const char* value : {"true", "false"}) {
    const std::string answer =
        RunCommand(*processor, std::string(R"({"name":"SetData","endpoint":"application.project.)"
                                           R"(VelocitySensitive","parameters":{"data":)") +
                                   value + "}}");
    EXPECT_NE(answer.find("SUCCESS"), std::string::npos) << answer;
  }
  EXPECT_TRUE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());
  const std::string undo = R"({"name":"Undo","endpoint":"application","parameters":{}})";
  RunCommand(*processor, undo);
  EXPECT_TRUE(project.undoAvailable.Get());
  EXPECT_TRUE(project.redoAvailable.Get());
  RunCommand(*processor, undo);
  EXPECT_FALSE(project.undoAvailable.Get());
  EXPECT_TRUE(project.redoAvailable.Get());

  data::ActionList& history = processor->GetModel().GetHistory();
  // Two steps can still be redone at this point, so redoAvailable turning false comes from the
  // hold and not from an empty history. NotifyChanged follows because the flags are compared right
  // after it, and RemoveHold balances the hold at the end.
  history.AddHold();
  history.NotifyChanged();
  EXPECT_FALSE(project.undoAvailable.Get());
  EXPECT_FALSE(project.redoAvailable.Get());
  history.RemoveHold();
}

TEST(PluginProcessor, ARestoredProjectGetsANewControllerAfterTheOldOneWent) {
  auto processor = MakeProcessor();
  // Kept only to compare addresses. Restoring the state replaces the project, so this pointer is
  // not followed afterwards.
  const model::Project* before = &processor->GetModel().GetProject();
  juce::MemoryBlock state;
  processor->getStateInformation(state);
  // Restores the state the processor has just saved, so the contents match and only the objects
  // are expected to change.
  processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

  model::Project& after = processor->GetModel().GetProject();
  ASSERT_NE(&after, before);
  ASSERT_NE(processor->GetProjectController(), nullptr);
  EXPECT_EQ(after.GetController<model::Project::Interface>(), processor->GetProjectController());

  // The new controller serves the new project's commands.
  TempDir dir;
  const std::string file = dir / "song.wav";
  // LoadSourceSong needs a real audio file, so sox makes half a second of stereo sine, 22050
  // frames at 44100 Hz. A missing or failing sox stops the test here, before the command could
  // fail for that reason.
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + file + "' synth 0.5 sine 440").c_str()), 0);
  const std::string answer =
      RunCommand(*processor, R"({"name":"LoadSourceSong","endpoint":)"
                             R"("application.project","parameters":{"file":")" +
                                 file + R"("}})");
  EXPECT_NE(answer.find("SUCCESS"), std::string::npos) << answer;
  EXPECT_NE(after.GetChildGroup<model::SourceSong>(), nullptr);
}

TEST(PluginProcessor, BlocksWithoutAnEngineAreSilentAndRunUnderTheDenormalGuard) {
  auto processor = MakeProcessor();
  // Prepared while no engine exists. The processor has to remember both values and pass them on
  // when an engine is set, which is why the fake reports one prepare with 256 and 44100 further
  // down.
  processor->prepareToPlay(44100.0, 256);
  Block block;
  block.midi.addEvent(juce::MidiMessage::noteOn(1, 36, 0.8f), 10);
  processor->processBlock(block.buffer, block.midi);
  // The block came in full of ones, so a peak of 0 means that all 34 channels were cleared.
  EXPECT_EQ(block.Peak(), 0.0f);

  FakeEngineLog log;
  processor->SetAudioEngine(
      std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
  EXPECT_EQ(log.prepared.load(), 1);
  EXPECT_EQ(log.preparedBlockSize.load(), 256);
  EXPECT_EQ(log.preparedRate.load(), 44100.0);

  // Flushing must be off beforehand, or the check inside the engine would pass even without a
  // guard. The mode belongs to the thread, and processBlock runs on this one, so the second check
  // also shows that the guard puts the old mode back.
  ASSERT_FALSE(platform::AreDenormalsFlushed());
  Block rendered;
  rendered.midi.addEvent(juce::MidiMessage::noteOn(1, 36, 0.8f), 10);
  processor->processBlock(rendered.buffer, rendered.midi);
  EXPECT_EQ(log.blocks.load(), 1);
  EXPECT_TRUE(log.denormalsFlushed.load());
  EXPECT_FALSE(platform::AreDenormalsFlushed());
  EXPECT_EQ(rendered.buffer.getSample(0, 0), FakeAudioEngine::kLevel);
  // This channel held ones and the fake never writes to it, so the zeros come from the processor.
  EXPECT_EQ(rendered.buffer.getMagnitude(1, 0, 256), 0.0f);
  // The note of the block without an engine is gone; this block's note arrives at its frame.
  EXPECT_EQ(log.midiEvents.load(), 1);
  EXPECT_EQ(log.firstEventFrame.load(), 10);

  processor->releaseResources();
  EXPECT_EQ(log.released.load(), 1);
  // Setting no engine deletes the current one before the call returns, on the calling thread, so
  // the log can be checked at once.
  processor->SetAudioEngine(nullptr);
  EXPECT_EQ(log.deleted.load(), 1);
  EXPECT_TRUE(log.deletedOnMessageThread.load());
  EXPECT_FALSE(processor->HasAudioEngine());
}

TEST(PluginProcessor, ABlockThatFindsTheFlagHeldIsSilentAndKeepsItsMidi) {
  auto processor = MakeProcessor();
  processor->prepareToPlay(44100.0, 256);
  FakeEngineLog log;
  processor->SetAudioEngine(
      std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));

  Block held;
  held.midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.8f), 100);
  held.midi.addEvent(juce::MidiMessage::noteOff(1, 40), 200);
  bool ran = false;
  // The block runs on a second thread while this one holds the flag, and the join inside the
  // callback makes it finish before the flag is released. It also shows that processBlock does not
  // wait for the flag: if it did, the two threads would block each other forever.
  processor->RunWithAudioLock([&] {
    ran = true;
    std::thread audio([&] { processor->processBlock(held.buffer, held.midi); });
    audio.join();
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(held.Peak(), 0.0f);
  EXPECT_EQ(log.blocks.load(), 0);

  // The kept notes reach the engine at the start of the next block that takes the flag.
  Block next;
  next.midi.addEvent(juce::MidiMessage::noteOn(1, 41, 0.8f), 50);
  std::thread audio([&] { processor->processBlock(next.buffer, next.midi); });
  audio.join();
  EXPECT_EQ(log.blocks.load(), 1);
  // The two kept events and the new note make three. The kept ones lose their frames 100 and 200
  // and arrive at frame 0, ahead of the new note at frame 50.
  EXPECT_EQ(log.midiEvents.load(), 3);
  EXPECT_EQ(log.firstEventFrame.load(), 0);
}

TEST(PluginProcessor, TheAudioLockRunsOnlyOnTheMessageThreadAndNeverNested) {
  auto processor = MakeProcessor();
  FakeEngineLog log;
  // Both calls are turned away on this thread. The engine handed over is destroyed instead of set,
  // and the callback is not called. The join makes the results readable on the main thread.
  std::thread worker([&] {
    EXPECT_FALSE(PluginProcessor::IsMessageThread());
    processor->SetAudioEngine(
        std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
    bool ran = false;
    processor->RunWithAudioLock([&] { ran = true; });
    EXPECT_FALSE(ran);
  });
  worker.join();
  EXPECT_FALSE(processor->HasAudioEngine());
  EXPECT_EQ(log.deleted.load(), 1);  // discarded unrun, not kept

  int outer = 0;
  int inner = 0;
  processor->RunWithAudioLock([&] {
    ++outer;
    // The inner call finds the flag already held by its own caller. It returns without running its
    // callback and without waiting, so the outer one can finish.
    processor->RunWithAudioLock([&] { ++inner; });
  });
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  // The flag is free again: a block renders.
  processor->SetAudioEngine(
      std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
  // prepareToPlay was not called in this test, and the block still reaches the engine.
  Block block;
  processor->processBlock(block.buffer, block.midi);
  EXPECT_EQ(log.blocks.load(), 1);
}

TEST(PluginProcessor, TheTimerMovesThePlayheadOnlyWhilePlayingAndNotScrubbing) {
  auto processor = MakeProcessor();
  TempDir dir;
  const std::string file = dir / "song.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + file + "' synth 0.5 sine 440").c_str()), 0);
  RunCommand(*processor,
             R"({"name":"LoadSourceSong","endpoint":"application.project","parameters":{"file":")" +
                 file + R"("}})");
  auto* song = processor->GetModel().GetProject().GetChildGroup<model::SourceSong>();
  ASSERT_NE(song, nullptr);

  FakeEngineLog log;
  auto engine = std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor());
  // Taken before the move, since the processor owns the engine from then on. The pointer stays
  // good while that engine is set and lets the test change what the fake reports.
  FakeAudioEngine* fake = engine.get();
  processor->SetAudioEngine(std::move(engine));

  // A published position is not enough by itself. playingSlice is still -1, so the tick leaves the
  // model's playhead at 0 although the engine reports 1.5, while the three engine steps run all
  // the same.
  fake->playhead = 1.5;
  processor->RunTimerSteps();  // nothing plays
  EXPECT_EQ(song->playheadPosition.Get(), 0.0);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"SamplerController.Main", "handed-back buffers",
                                                 "MetronomeController.Main"}));

  // With a slice number of 0 or more reported, the same 1.5 is copied to the song.
  fake->playingSlice = 3;
  processor->RunTimerSteps();
  EXPECT_EQ(song->playheadPosition.Get(), 1.5);

  // While scrubbing, the song's own position wins: the engine moves on to 2.5 and the model keeps
  // 1.5, although slice 3 still plays.
  song->isScrubbing.Set(true, nullptr);
  fake->playhead = 2.5;
  processor->RunTimerSteps();
  EXPECT_EQ(song->playheadPosition.Get(), 1.5);

  // Three ticks have left nine entries, so the list is emptied to show the next tick alone.
  // Without a sampler controller both sampler steps are skipped and the metronome step still runs.
  log.steps.clear();
  fake->hasSampler = false;
  processor->RunTimerSteps();
  EXPECT_EQ(log.steps, (std::vector<std::string>{"MetronomeController.Main"}));
}

TEST(PluginProcessor, TheHostsPrepareAndReleaseMeetEngineSwapsUnderTheMessageThreadsLock) {
  auto processor = MakeProcessor();
  FakeEngineLog log;
  std::atomic<bool> stop{false};
  std::atomic<int> prepares{0};
  std::atomic<bool> finished{false};
  // Plays the host, which prepares and releases from a thread of its own while the main thread
  // swaps engines. Setting finished is its last act, so the main thread knows when no further call
  // can be waiting.
  std::thread host([&] {
    while (!stop) {
      processor->prepareToPlay(48000.0, 128);
      processor->releaseResources();
      ++prepares;
    }
    finished = true;
  });
  for (int swap = 0; swap < 50; ++swap) {
    processor->SetAudioEngine(
        std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
    // The host's thread waits for the message thread's lock while it dispatches.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
  }
  while (prepares.load() < 10) juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
  stop = true;
  // The host's last call may still wait for the lock.
  while (!finished) juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
  // Joining is left until finished is set. An earlier join would stop the dispatching, and a host
  // call still waiting for the message thread's lock would never return.
  host.join();
  // The first of the 50 swaps replaces nothing and each later one deletes its predecessor, which
  // gives 49. The last engine is still set.
  EXPECT_EQ(log.deleted.load(), 49);
  // Only 50 engines existed, so a count above 50 means that at least one was prepared more than
  // once, with the host's calls reaching it between swaps.
  EXPECT_GT(log.prepared.load(), 50);
  EXPECT_EQ(log.preparedBlockSize.load(), 128);
}

// Records the order in which queued parameter commands run.
struct ParameterRecorder {
  void Apply(int value) { applied.push_back(value); }
  std::vector<int> applied;
};

TEST(PluginProcessor, ParameterCommandsWaitForTheFirstBlockWithAnEngine) {
  auto processor = MakeProcessor();
  ParameterRecorder recorder;
  const thread::LifetimeToken none;
  for (int value : {1, 2, 3}) {
    // The queue gets the recorder's plain address, so the recorder has to stay alive until the
    // commands have run.
    ASSERT_TRUE(processor->GetParameterAdapter().GetAudioQueue().Push(
        none, &ParameterRecorder::Apply, &recorder, value));
  }
  // Without an engine the block is silent and leaves the queue alone, so values sent early are not
  // used up before an engine is there.
  Block silent;
  processor->processBlock(silent.buffer, silent.midi);
  EXPECT_TRUE(recorder.applied.empty());

  FakeEngineLog log;
  processor->SetAudioEngine(
      std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
  // Held by the message thread: still waiting.
  processor->RunWithAudioLock([&] {
    // Run from a second thread so that the block meets the flag held by the message thread. An
    // engine is now set, so the held flag alone keeps the commands waiting.
    std::thread audio([&] { processor->processBlock(silent.buffer, silent.midi); });
    audio.join();
  });
  EXPECT_TRUE(recorder.applied.empty());

  // The first block that has both the engine and the flag runs the whole queue, in the order the
  // values were pushed.
  Block block;
  processor->processBlock(block.buffer, block.midi);
  EXPECT_EQ(recorder.applied, (std::vector<int>{1, 2, 3}));
}

// Writes the name of the queue that ran it into the engine's step list.
struct StepRecorder {
  void Record(const char* name) { steps->push_back(name); }
  // Points at the log's own list, so the queued commands and the engine's calls form a single
  // sequence whose order can be compared.
  std::vector<std::string>* steps;
};

TEST(PluginProcessor, OneTickRunsItsStepsInOrder) {
  auto processor = MakeProcessor();
  FakeEngineLog log;
  processor->SetAudioEngine(
      std::make_unique<FakeAudioEngine>(log, processor->GetMidiDistributor()));
  StepRecorder recorder{&log.steps};
  const thread::LifetimeToken none;
  // Pushed in the opposite order to the one they run in.
  ASSERT_TRUE(processor->GetParameterAdapter().GetMainQueue().Push(
      none, &StepRecorder::Record, &recorder, "PluginParameterAdapter.Main"));
  ASSERT_TRUE(processor->GetHostTransport().GetMain().GetQueue().Push(
      none, &StepRecorder::Record, &recorder, "HostTransport.Main"));
  // A single call has to empty both queues before it turns to the engine, so the two recorded
  // names come ahead of the engine's three steps.
  processor->RunTimerSteps();
  EXPECT_EQ(log.steps,
            (std::vector<std::string>{"HostTransport.Main", "PluginParameterAdapter.Main",
                                      "SamplerController.Main", "handed-back buffers",
                                      "MetronomeController.Main"}));
}

// A host play head at a fixed tempo.
class FixedPlayHead : public juce::AudioPlayHead {
 public:
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setBpm(bpm);
    info.setIsPlaying(true);
    // The position stays at 0 for every block although the host says it is playing, so nothing but
    // the tempo changes between blocks.
    info.setTimeInSamples(0);
    return info;
  }
  double bpm = 128.0;
};

TEST(PluginProcessor, TheHostTempoReachesTheModelWithinOneTick) {
  auto processor = MakeProcessor();
  FixedPlayHead playHead;
  processor->setPlayHead(&playHead);
  model::Host& host = processor->GetModel().GetHost();
  int changes = 0;
  // Counts changes of the value, which separates a tempo written once from one written again on
  // every tick.
  const auto handle =
      host.hostBpm.GetTypedCallbacks().Add([&](const double&) { ++changes; }, nullptr);

  Block block;
  // The tempo travels in two stages: the block reads it from the play head, and the timer steps
  // then bring it into the model. Each check below therefore follows one block and one tick.
  processor->processBlock(block.buffer, block.midi);
  processor->RunTimerSteps();
  EXPECT_EQ(host.hostBpm.Get(), 128.0);
  EXPECT_EQ(changes, 1);

  for (int tick = 0; tick < 3; ++tick) {
    processor->processBlock(block.buffer, block.midi);
    processor->RunTimerSteps();
  }
  EXPECT_EQ(changes, 1);  // an unchanged tempo writes nothing

  // A new tempo needs just one more block and tick, and adds exactly one change.
  playHead.bpm = 90.5;
  processor->processBlock(block.buffer, block.midi);
  processor->RunTimerSteps();
  EXPECT_EQ(host.hostBpm.Get(), 90.5);
  EXPECT_EQ(changes, 2);
  // The play head is declared after the processor and so is destroyed before it. Clearing the
  // pointer keeps the processor from holding a dead one.
  processor->setPlayHead(nullptr);
}

}  // namespace
}  // namespace corvane::test
