/*
 * Runs an engine block by block without a host. Render cuts a score into blocks, passes each to
 * ProcessBlock and calls Timer at intervals; RenderOneBlock does a single block without the timer.
 * The audio flag is shared by two sides: ProcessBlock tries it once and gives up, while
 * RunWithAudioLock spins until it gets it. Prepare has to come before rendering, since it sizes
 * the output block and prepares the engine.
 */
#include "support/block_driver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#include "corvane/data/caller_id.h"
#include "corvane/engine/host_transport.h"

namespace corvane::test {

// Kept out of the header so that it can get by with forward declarations of the JUCE types.
struct BlockDriver::Buffers {
  juce::MidiBuffer midi;
  juce::AudioBuffer<float> block;
};

// The engine of the sampler controller's tests: the controller renders, then the metronome adds
// its clicks; the timer steps are the controller's and the metronome's.
class BlockDriver::StandIn : public quillfin::engine::AudioEngineBase {
 public:
  // Neither object is owned, so both must outlive the driver. Only the metronome may be null.
  StandIn(quillfin::engine::SamplerController& controller,
          quillfin::engine::MetronomeController* metronome)
      : controller_(&controller), metronome_(metronome) {}

  void prepareToPlay(int block, double rate) override {
    controller_->PrepareToPlay(block, rate);
    if (metronome_ != nullptr)
      metronome_->GetAudio().Prepare(static_cast<std::uint64_t>(block), rate);
  }
  void releaseResources() override { controller_->ReleaseResources(); }
  void getNextAudioBlock(audio::AudioBufferView output) override {
    controller_->GetNextAudioBlock(output);
    if (metronome_ != nullptr) metronome_->GetAudio().Process(output);
  }
  bool HasSamplerController() const override { return true; }
  void FlushSamplerControllerMain() override { controller_->GetMain().Flush(); }
  int GetPlayingSlice() const override { return controller_->GetMain().GetLastReportedSlice(); }
  double GetPublishedPlayhead() const override { return controller_->GetPlayhead(); }
  const data::CallerID& GetSamplerCallerID() const override { return controller_->GetCallerId(); }
  void ReleaseHandedBackBuffers() override { controller_->ReleaseUnusedKeepAlives(); }
  void FlushMetronomeControllerMain() override {
    if (metronome_ != nullptr) metronome_->GetMain().Flush();
  }

 private:
  quillfin::engine::SamplerController* controller_;
  quillfin::engine::MetronomeController* metronome_;
};

// Channels count from 1 to 16 and go into the low four bits of the status byte: channel 10 gives
// 0x99.
ScoreEvent NoteOn(std::int64_t frame, int note, int velocity, int channel) {
  return {frame,
          {static_cast<std::uint8_t>(0x90 | (channel - 1)), static_cast<std::uint8_t>(note),
           static_cast<std::uint8_t>(velocity)}};
}

// The channel must stay within 1 to 16: 17 would set bit 4 and turn the status 0x80 into 0x90, a
// note-on.
ScoreEvent NoteOff(std::int64_t frame, int note, int velocity, int channel) {
  return {frame,
          {static_cast<std::uint8_t>(0x80 | (channel - 1)), static_cast<std::uint8_t>(note),
           static_cast<std::uint8_t>(velocity)}};
}

BlockDriver::BlockDriver(quillfin::engine::MidiDistributor& distributor, double sampleRate,
                         int channels)
    : distributor_(&distributor),
      sampleRate_(sampleRate),
      channels_(channels),
      buffers_(std::make_unique<Buffers>()),
      messageThread_(std::this_thread::get_id()) {
  // Reserves 64 KiB up front so that adding a block's events does not normally have to grow the
  // buffer.
  buffers_->midi.ensureSize(1 << 16);
}

BlockDriver::BlockDriver(quillfin::engine::SamplerController& controller,
                         quillfin::engine::MidiDistributor& distributor,
                         quillfin::engine::MetronomeController* metronome, double sampleRate,
                         int channels)
    : BlockDriver(distributor, sampleRate, channels) {
  standIn_ = std::make_unique<StandIn>(controller, metronome);
  engine_ = standIn_.get();
}

// Defined here because the unique_ptr members need Buffers and StandIn to be complete types when
// they are destroyed.
BlockDriver::~BlockDriver() = default;

// Changes the block and the engine without taking the audio flag, so it must not overlap
// ProcessBlock on another thread.
void BlockDriver::Prepare(int maxBlock) {
  preparedBlock_ = maxBlock;
  buffers_->block.setSize(channels_, maxBlock);
  buffers_->block.clear();
  if (engine_ != nullptr) engine_->prepareToPlay(maxBlock, sampleRate_);
}

bool BlockDriver::RunWithAudioLock(std::function<void()> fn) {
  // Declared before the unlock guard and so destroyed after it: whatever fn captured is released
  // once the flag is free again.
  const std::function<void()> run = std::move(fn);
  // A nested call would spin forever on the flag its own caller holds. The thread is tested first,
  // so other threads never read the plain bool.
  if (std::this_thread::get_id() != messageThread_ || insideAudioLock_) return false;
  insideAudioLock_ = true;
  while (audioFlag_.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
  // A guard object, so the flag is also released when fn throws.
  struct Unlock {
    BlockDriver* self;
    ~Unlock() {
      self->insideAudioLock_ = false;
      self->audioFlag_.store(0, std::memory_order_release);
    }
  } unlock{this};
  run();
  return true;
}

// The function captures this and must not outlive the driver. It discards the result, so a refused
// call goes unnoticed.
std::function<void(std::function<void()>)> BlockDriver::AudioLockFunction() {
  return [this](std::function<void()> fn) { RunWithAudioLock(std::move(fn)); };
}

bool BlockDriver::Install(quillfin::engine::AudioEngineBase* engine) {
  // Swapping and preparing under one hold of the flag means a block sees either the old engine or
  // the prepared new one. Before the first Prepare there is no size yet, and Prepare does this
  // step later.
  return RunWithAudioLock([this, engine] {
    engine_ = engine;
    if (engine_ != nullptr && preparedBlock_ > 0)
      engine_->prepareToPlay(preparedBlock_, sampleRate_);
  });
}

juce::MidiBuffer& BlockDriver::Midi() { return buffers_->midi; }
juce::AudioBuffer<float>& BlockDriver::Output() { return buffers_->block; }

void BlockDriver::Timer() {
  if (transport_ != nullptr) transport_->GetMain().OnTimer();
  if (flushMainParameters) flushMainParameters();
  if (engine_ != nullptr) {
    if (engine_->HasSamplerController()) {
      engine_->FlushSamplerControllerMain();
      // Read after the controller's queue was flushed. A slice of -1 means nothing plays, and the
      // playhead is then left alone.
      if (setPlayheadPosition && engine_->GetPlayingSlice() != -1)
        setPlayheadPosition(engine_->GetPublishedPlayhead(), engine_->GetSamplerCallerID());
      engine_->ReleaseHandedBackBuffers();
    }
    engine_->FlushMetronomeControllerMain();
  }
  if (onTimer) onTimer();
}

// The output is cleared before anything can return, so a block without a render is silent. False
// means either that the flag was held or that no engine is installed; only the first counts as
// skipped.
bool BlockDriver::ProcessBlock(int frames) {
  juce::AudioBuffer<float>& block = buffers_->block;
  for (int c = 0; c < channels_; ++c) block.clear(c, 0, frames);
  // Runs before the flag is tried, so the transport also advances in skipped blocks.
  if (transport_ != nullptr && playHead_ != nullptr) transport_->ProcessBlock(*playHead_);
  // When the flag was already 1, writing 1 again changes nothing; returning without a store leaves
  // it to its holder.
  if (audioFlag_.exchange(1, std::memory_order_acquire) != 0) {
    skippedBlocks_.fetch_add(1);
    return false;
  }
  bool rendered = false;
  if (engine_ != nullptr) {
    if (flushAudioParameters) flushAudioParameters();
    // The distributor holds the block's buffer only from here until Distribute is done, then it is
    // set back to null.
    distributor_->SetCurrentBuffer(&buffers_->midi);
    // The channels cleared above are marked silent, as the processor marks them.
    engine_->getNextAudioBlock(audio::AudioBufferView(
        block.getArrayOfWritePointers(), static_cast<std::uint64_t>(channels_),
        static_cast<std::uint64_t>(frames), audio::AudioBufferView::kAllSilent));
    distributor_->Distribute();
    distributor_->SetCurrentBuffer(nullptr);
    rendered = true;
  }
  audioFlag_.store(0, std::memory_order_release);
  return rendered;
}

// blockSize must be positive and no larger than the prepared size. Events at or past the end of
// the render are not sent.
std::vector<std::vector<float>> BlockDriver::Render(const std::vector<ScoreEvent>& score,
                                                    std::int64_t frames, int blockSize) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels_),
                                      std::vector<float>(static_cast<std::size_t>(frames)));
  // At 48000 Hz and 512 frames, 1920 / 512 = 3.75 rounds up to 4, so the timer runs after blocks
  // 4, 8 and so on. Blocks longer than 40 ms get it every time.
  const int timerBlocks =
      std::max(1, static_cast<int>(std::ceil(0.04 * sampleRate_ / static_cast<double>(blockSize))));
  std::size_t next = 0;
  int block = 0;
  for (std::int64_t start = 0; start < frames; start += blockSize, ++block) {
    if (beforeBlock) beforeBlock(start);
    const std::int64_t count = std::min<std::int64_t>(blockSize, frames - start);
    juce::MidiBuffer& midi = buffers_->midi;
    // Cleared after beforeBlock, so events that callback puts into Midi() are lost.
    midi.clear();
    // next carries on across blocks, which is why the score must be sorted. With blocks of 512, an
    // event at frame 700 goes into the second block at offset 188; a negative frame is moved to
    // offset 0.
    for (; next < score.size() && score[next].frame < start + count; ++next) {
      const ScoreEvent& event = score[next];
      midi.addEvent(event.bytes.data(), static_cast<int>(event.bytes.size()),
                    static_cast<int>(std::max<std::int64_t>(event.frame - start, 0)));
    }
    // The result is ignored: a skipped block is copied as silence and the render keeps its length.
    ProcessBlock(static_cast<int>(count));
    for (int c = 0; c < channels_; ++c) {
      const float* p = buffers_->block.getReadPointer(c);
      std::copy_n(p, count, out[c].begin() + start);
    }
    if ((block + 1) % timerBlocks == 0) Timer();
  }
  return out;
}

std::vector<std::vector<float>> BlockDriver::RenderOneBlock(const std::vector<ScoreEvent>& events,
                                                            int frames) {
  juce::MidiBuffer& midi = buffers_->midi;
  midi.clear();
  // Frames are passed on as offsets without sorting out or clamping those outside the block.
  for (const ScoreEvent& event : events)
    midi.addEvent(event.bytes.data(), static_cast<int>(event.bytes.size()),
                  static_cast<int>(event.frame));
  ProcessBlock(frames);
  std::vector<std::vector<float>> out;
  for (int c = 0; c < channels_; ++c) {
    const float* p = buffers_->block.getReadPointer(c);
    out.emplace_back(p, p + frames);
  }
  return out;
}

}  // namespace corvane::test
