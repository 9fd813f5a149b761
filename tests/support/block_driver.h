#pragma once
// Drives the sampler controller (and the metronome) as a host would: a score of MIDI events at
// exact frames is cut into host blocks of any size, each block's events become a framework MIDI
// buffer that the MIDI distributor holds while the block renders, every output channel is
// captured, and every ⌈0.04 × rate ÷ block⌉ blocks the ".Main" queues are drained in the shell's
// timer order (the sampler controller's, its keep-alive list, then the metronome's).
// Link corvane_engine_test_support.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/midi_distributor.h"
#include "corvane/engine/sampler_controller.h"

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
  // The metronome may be none. Channels: the output's channel count (2 × the buses).
  BlockDriver(quillfin::engine::SamplerController& controller,
              quillfin::engine::MidiDistributor& distributor,
              quillfin::engine::MetronomeController* metronome, double sampleRate, int channels);
  ~BlockDriver();

  // Prepares the controller and the metronome for blocks of up to maxBlock frames.
  void Prepare(int maxBlock);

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

  // The timer's drain, as the shell's 40 ms timer does it.
  void Timer();

 private:
  struct Buffers;
  // Renders the block in buffers_->block from the MIDI in buffers_->midi.
  void ProcessBlock(std::int64_t frames);

  quillfin::engine::SamplerController* controller_;
  quillfin::engine::MidiDistributor* distributor_;
  quillfin::engine::MetronomeController* metronome_;
  double sampleRate_;
  int channels_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace corvane::test
