#pragma once
// Drives the engine as the plug-in shell does: a score of MIDI events at exact frames is cut into
// host blocks of any size, and every block runs the shell's order: clear the outputs; with a play
// head, the host transport's update; one try of the audio flag; when it was free and an engine is
// installed, the parameter queue, the block's MIDI buffer for the MIDI distributor, the engine's
// block over every output channel, and the distribution of the MIDI; the flag released. Every
// ⌈0.04 × rate ÷ block⌉ blocks the shell's 40 ms timer runs in its order: "HostTransport.Main"
// (then the host's playhead into the model), the message-thread parameter queue, and with an
// engine: its sampler controller's ".Main" queue, the playhead into the song, the handed-back
// buffers, then "MetronomeController.Main".
//
// The engine is either a whole one installed under the audio flag (RunWithAudioLock, as the
// shell's) or, for the sampler controller's tests, a stand-in that renders a sampler controller
// and a metronome. Link corvane_engine_test_support.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/engine/audio_engine_base.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/sampler_controller.h"

namespace juce {
class AudioPlayHead;
class MidiBuffer;
template <typename>
class AudioBuffer;
}  // namespace juce

namespace corvane::quillfin::engine {
class HostTransport;
}

namespace corvane::test {

// One MIDI message of a score, at a frame counted from the start of the render.
struct ScoreEvent {
  std::int64_t frame = 0;
  std::vector<std::uint8_t> bytes;
};

ScoreEvent NoteOn(std::int64_t frame, int note, int velocity = 100, int channel = 1);
ScoreEvent NoteOff(std::int64_t frame, int note, int velocity = 64, int channel = 1);

class BlockDriver {
 public:
  // The stand-in engine over a sampler controller and a metronome (which may be none). Channels:
  // the output's channel count (2 × the buses).
  BlockDriver(quillfin::engine::SamplerController& controller,
              quillfin::engine::MidiDistributor& distributor,
              quillfin::engine::MetronomeController* metronome, double sampleRate, int channels);
  // No engine until one is installed (Install); blocks are silent until then.
  BlockDriver(quillfin::engine::MidiDistributor& distributor, double sampleRate, int channels);
  ~BlockDriver();

  // Prepares the installed engine for blocks of up to maxBlock frames (and remembers the size for
  // engines installed later, as the shell does).
  void Prepare(int maxBlock);

  // The shell's RunWithAudioLock: on the message thread (the driver's constructing thread, or the
  // one given to SetMessageThread) and not inside another such call, runs fn while holding the
  // audio flag, spinning for it; otherwise drops fn unrun. Returns whether it ran.
  bool RunWithAudioLock(std::function<void()> fn);
  // The same as a function object, for an engine's constructor.
  std::function<void(std::function<void()>)> AudioLockFunction();
  void SetMessageThread(std::thread::id id) { messageThread_ = id; }
  // Installs an engine (not owned; none removes it) under the audio flag and prepares it with the
  // last prepared block size; false when the lock refused to run.
  bool Install(quillfin::engine::AudioEngineBase* engine);
  quillfin::engine::AudioEngineBase* GetEngine() const { return engine_; }

  // The host side of a block: with both set, every block runs the transport's update first.
  void SetHostTransport(quillfin::engine::HostTransport* transport, juce::AudioPlayHead* playHead) {
    transport_ = transport;
    playHead_ = playHead;
  }

  // The parameter adapter's queues: "PluginParameterAdapter.Audio" in the block (flag taken,
  // before the MIDI), ".Main" in the timer (after the host transport).
  std::function<void()> flushAudioParameters;
  std::function<void()> flushMainParameters;
  // The timer's playhead step: called with the published playhead and the sampler controller's
  // identity while a slot plays; the owner writes it when the song is not being scrubbed.
  std::function<void(double seconds, const data::CallerID& caller)> setPlayheadPosition;
  // Called before every block with the block's first frame (for commands at block starts).
  std::function<void(std::int64_t)> beforeBlock;
  // Called at every timer tick, after the queues were drained.
  std::function<void()> onTimer;

  // Renders frames frames of the score (sorted by frame, events of one frame in score order) in
  // host blocks of blockSize frames; the captured output, channel by channel.
  std::vector<std::vector<float>> Render(const std::vector<ScoreEvent>& score, std::int64_t frames,
                                         int blockSize);

  // One block of frames frames whose events sit at their frames as offsets, also outside the block
  // (as a faulty host may place them).
  std::vector<std::vector<float>> RenderOneBlock(const std::vector<ScoreEvent>& events, int frames);

  // For real-time proofs: one block of frames frames (at most the prepared size) with the MIDI
  // held in Midi(), rendered into Output(); allocates nothing. Returns whether the flag was free
  // and an engine rendered.
  bool ProcessBlock(int frames);
  juce::MidiBuffer& Midi();
  juce::AudioBuffer<float>& Output();

  // The timer's drain, as the shell's 40 ms timer does it.
  void Timer();

  // Blocks that found the audio flag held.
  std::int64_t GetSkippedBlocks() const { return skippedBlocks_.load(); }

 private:
  struct Buffers;
  class StandIn;

  quillfin::engine::MidiDistributor* distributor_;
  double sampleRate_;
  int channels_;
  int preparedBlock_ = 0;
  std::unique_ptr<Buffers> buffers_;
  std::unique_ptr<StandIn> standIn_;
  quillfin::engine::AudioEngineBase* engine_ = nullptr;
  quillfin::engine::HostTransport* transport_ = nullptr;
  juce::AudioPlayHead* playHead_ = nullptr;
  std::atomic<int> audioFlag_{0};
  bool insideAudioLock_ = false;
  std::thread::id messageThread_;
  std::atomic<std::int64_t> skippedBlocks_{0};
};

}  // namespace corvane::test
