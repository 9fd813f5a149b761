// The test driver runs every block and timer tick in the shell's order, holds block processing
// off while the message thread runs under the audio flag, and refuses nested and foreign calls.
#include "support/block_driver.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <thread>
#include <vector>

#include "corvane/data/caller_id.h"
#include "corvane/engine/host_transport.h"
#include "corvane/model/host.h"
#include "support/scripted_play_head.h"

namespace corvane::quillfin::engine {
namespace {

using Log = std::vector<std::string>;

// An engine that writes 1 into every channel and records each call into the shared log.
class RecordingEngine : public AudioEngineBase {
 public:
  // Keeps only pointers, so the log and the distributor must outlive the engine.
  RecordingEngine(Log& log, const MidiDistributor& distributor)
      : log_(&log), distributor_(&distributor) {}
  void prepareToPlay(int block, double) override {
    log_->push_back("prepare " + std::to_string(block));
  }
  void releaseResources() override { log_->push_back("release"); }
  void getNextAudioBlock(audio::AudioBufferView output) override {
    // The entry shows whether the distributor held a buffer at the moment of rendering, which ties
    // the MIDI hand-over to its place in the block.
    log_->push_back(distributor_->GetCurrentBuffer() != nullptr ? "render with MIDI"
                                                                : "render without MIDI");
    // Ones in each channel let the tests tell a rendered block from a silent one, which is all
    // zeros.
    for (std::uint64_t c = 0; c < output.GetNumChannels(); ++c)
      std::fill_n(output.GetChannel(c), output.GetNumFrames(), 1.0f);
  }
  bool HasSamplerController() const override { return hasController; }
  void FlushSamplerControllerMain() override { log_->push_back("sampler main"); }
  int GetPlayingSlice() const override { return playing; }
  double GetPublishedPlayhead() const override { return 2.5; }
  // Returned by reference, so the fixture can recognise this very object by its address.
  const data::CallerID& GetSamplerCallerID() const override { return caller; }
  void ReleaseHandedBackBuffers() override { log_->push_back("hand-backs"); }
  void FlushMetronomeControllerMain() override { log_->push_back("metronome main"); }

  bool hasController = true;
  int playing = 3;
  data::CallerID caller;

 private:
  Log* log_;
  const MidiDistributor* distributor_;
};

// A play head that records when the transport reads it.
class RecordingPlayHead : public test::ScriptedPlayHead {
 public:
  explicit RecordingPlayHead(Log& log) : log_(&log) {}
  // Logs before delegating, so the entry marks when the position was asked for, while the scripted
  // answer stays unchanged.
  juce::Optional<PositionInfo> getPosition() const override {
    log_->push_back("transport");
    return ScriptedPlayHead::getPosition();
  }

 private:
  Log* log_;
};

struct MidiRecorder : MidiDistributor::Listener {
  explicit MidiRecorder(Log& log) : log(&log) {}
  void HandleMidiEvent(const MidiEvent&) override { log->push_back("distribute"); }
  Log* log;
};

class BlockDriverTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the log and the distributor exist before the
  // engine, head and recorder that point at them. The driver is declared last and is therefore
  // destroyed first, while what it was given is still alive.
  BlockDriverTest() : engine(log, distributor), head(log), recorder(log), host(), transport(host) {
    // The tests' note events carry the same 60, so distributing one leaves a "distribute" entry.
    distributor.AddListener(MidiKey{1, 60}, &recorder);
    driver.SetHostTransport(&transport, &head);
    driver.flushAudioParameters = [this] { log.push_back("parameters"); };
    driver.flushMainParameters = [this] { log.push_back("main parameters"); };
    driver.setPlayheadPosition = [this](double seconds, const data::CallerID& caller) {
      // std::to_string(2.5) is "2.500000", and its first three characters give "2.5". Comparing
      // addresses proves that the engine's own caller ID was passed on.
      log.push_back("playhead " + std::to_string(seconds).substr(0, 3) +
                    (&caller == &engine.caller ? " as the controller" : ""));
    };
    // Runs before any engine is installed, so the driver has to remember the size and apply it in
    // Install.
    driver.Prepare(64);
  }

  Log log;
  MidiDistributor distributor;
  RecordingEngine engine;
  RecordingPlayHead head;
  MidiRecorder recorder;
  model::Host host;
  HostTransport transport;
  test::BlockDriver driver{distributor, 48000.0, 4};
};

TEST_F(BlockDriverTest, ABlockAndATimerTickRunInTheShellsOrder) {
  // No engine: the transport is read, nothing else runs, the block is silent.
  auto out = driver.RenderOneBlock({test::NoteOn(3, 60)}, 16);
  // The note sent with this block leaves no "distribute" entry either, although the recorder is
  // already listening.
  EXPECT_EQ(log, (Log{"transport"}));
  EXPECT_EQ(out[0], std::vector<float>(16, 0.0f));
  log.clear();

  ASSERT_TRUE(driver.Install(&engine));
  EXPECT_EQ(log, (Log{"prepare 64"})) << "installed engines are prepared at the last size";
  log.clear();
  out = driver.RenderOneBlock({test::NoteOn(3, 60)}, 16);
  // The order matters: parameters are flushed before the engine renders, and listeners get the
  // events only after it.
  EXPECT_EQ(log, (Log{"transport", "parameters", "render with MIDI", "distribute"}));
  // Channel 3 is the last of the driver's four, so the engine was given the full width.
  EXPECT_EQ(out[3], std::vector<float>(16, 1.0f));
  EXPECT_EQ(distributor.GetCurrentBuffer(), nullptr) << "the buffer is the block's alone";
  log.clear();

  driver.Timer();
  EXPECT_EQ(log, (Log{"main parameters", "sampler main", "playhead 2.5 as the controller",
                      "hand-backs", "metronome main"}));
  log.clear();
  // With -1 as the playing slice only the playhead step drops out; the other sampler steps still
  // run.
  engine.playing = -1;
  driver.Timer();
  EXPECT_EQ(log, (Log{"main parameters", "sampler main", "hand-backs", "metronome main"}));
  log.clear();
  // Without a controller both "sampler main" and "hand-backs" go, while the parameters and the
  // metronome are still flushed.
  engine.hasController = false;
  driver.Timer();
  EXPECT_EQ(log, (Log{"main parameters", "metronome main"}));
}

TEST_F(BlockDriverTest, TheMessageThreadHoldsBlocksOffAndNestedOrForeignCallsDoNotRun) {
  ASSERT_TRUE(driver.Install(&engine));
  log.clear();
  std::vector<float> heldBlock;
  // Starts as true so that only a refusal returned by the driver can turn it false; the same goes
  // for the foreign call below.
  bool nested = true;
  EXPECT_TRUE(driver.RunWithAudioLock([&] {
    // A block meanwhile (from another thread, as the host's audio thread): silent, skipped.
    std::thread audio([&] { heldBlock = driver.RenderOneBlock({}, 8)[0]; });
    // Joining inside the callback means the block has to return while the flag is held. A driver
    // that waited for the flag instead of skipping the block would deadlock here.
    audio.join();
    nested = driver.RunWithAudioLock([] { ADD_FAILURE() << "a nested run"; });
  }));
  EXPECT_FALSE(nested);
  EXPECT_EQ(heldBlock, std::vector<float>(8, 0.0f));
  EXPECT_EQ(driver.GetSkippedBlocks(), 1);
  // Neither "parameters" nor a render entry follows, so a skipped block leaves the parameter queue
  // and the engine untouched.
  EXPECT_EQ(log, (Log{"transport"})) << "the transport still reads the host";

  bool foreign = true;
  // The flag is free by now, so this refusal comes from the calling thread alone.
  std::thread worker([&] { foreign = driver.RunWithAudioLock([] { ADD_FAILURE(); }); });
  worker.join();
  EXPECT_FALSE(foreign);
  // Ones instead of zeros show that the refused calls did not leave the flag taken.
  EXPECT_EQ(driver.RenderOneBlock({}, 8)[0], std::vector<float>(8, 1.0f)) << "the flag is free";
}

}  // namespace
}  // namespace corvane::quillfin::engine
