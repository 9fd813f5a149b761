#include "support/block_driver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace corvane::test {

struct BlockDriver::Buffers {
  juce::MidiBuffer midi;
  std::vector<std::vector<float>> block;
};

ScoreEvent NoteOn(std::int64_t frame, int note, int velocity, int channel) {
  return {frame,
          {static_cast<std::uint8_t>(0x90 | (channel - 1)), static_cast<std::uint8_t>(note),
           static_cast<std::uint8_t>(velocity)}};
}

ScoreEvent NoteOff(std::int64_t frame, int note, int velocity, int channel) {
  return {frame,
          {static_cast<std::uint8_t>(0x80 | (channel - 1)), static_cast<std::uint8_t>(note),
           static_cast<std::uint8_t>(velocity)}};
}

BlockDriver::BlockDriver(quillfin::engine::SamplerController& controller,
                         quillfin::engine::MidiDistributor& distributor,
                         quillfin::engine::MetronomeController* metronome, double sampleRate,
                         int channels)
    : controller_(&controller),
      distributor_(&distributor),
      metronome_(metronome),
      sampleRate_(sampleRate),
      channels_(channels),
      buffers_(std::make_unique<Buffers>()) {
  buffers_->midi.ensureSize(1 << 16);
}

BlockDriver::~BlockDriver() = default;

void BlockDriver::Prepare(int maxBlock) {
  controller_->PrepareToPlay(maxBlock, sampleRate_);
  if (metronome_ != nullptr)
    metronome_->GetAudio().Prepare(static_cast<std::uint64_t>(maxBlock), sampleRate_);
  buffers_->block.assign(static_cast<std::size_t>(channels_),
                         std::vector<float>(static_cast<std::size_t>(maxBlock)));
}

void BlockDriver::Timer() {
  controller_->OnTimer();
  if (metronome_ != nullptr) metronome_->GetMain().Flush();
  if (onTimer) onTimer();
}

std::vector<std::vector<float>> BlockDriver::Render(const std::vector<ScoreEvent>& score,
                                                    std::int64_t frames, int blockSize) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels_),
                                      std::vector<float>(static_cast<std::size_t>(frames)));
  const int timerBlocks =
      std::max(1, static_cast<int>(std::ceil(0.04 * sampleRate_ / static_cast<double>(blockSize))));
  std::size_t next = 0;
  int block = 0;
  for (std::int64_t start = 0; start < frames; start += blockSize, ++block) {
    if (beforeBlock) beforeBlock(start);
    const std::int64_t count = std::min<std::int64_t>(blockSize, frames - start);
    juce::MidiBuffer& midi = buffers_->midi;
    midi.clear();
    for (; next < score.size() && score[next].frame < start + count; ++next) {
      const ScoreEvent& event = score[next];
      midi.addEvent(event.bytes.data(), static_cast<int>(event.bytes.size()),
                    static_cast<int>(std::max<std::int64_t>(event.frame - start, 0)));
    }
    ProcessBlock(count);
    for (int c = 0; c < channels_; ++c)
      std::copy_n(buffers_->block[c].begin(), count, out[c].begin() + start);
    if ((block + 1) % timerBlocks == 0) Timer();
  }
  return out;
}

void BlockDriver::ProcessBlock(std::int64_t frames) {
  float* channels[audio::AudioBufferView::kMaxChannels] = {};
  for (int c = 0; c < channels_; ++c) {
    std::fill(buffers_->block[c].begin(), buffers_->block[c].end(), 0.0f);
    channels[c] = buffers_->block[c].data();
  }
  const audio::AudioBufferView view(channels, static_cast<std::uint64_t>(channels_),
                                    static_cast<std::uint64_t>(frames));
  distributor_->SetCurrentBuffer(&buffers_->midi);
  controller_->GetNextAudioBlock(view);
  if (metronome_ != nullptr) metronome_->GetAudio().Process(view);
  distributor_->Distribute();
  distributor_->SetCurrentBuffer(nullptr);
}

std::vector<std::vector<float>> BlockDriver::RenderOneBlock(const std::vector<ScoreEvent>& events,
                                                            int frames) {
  juce::MidiBuffer& midi = buffers_->midi;
  midi.clear();
  for (const ScoreEvent& event : events)
    midi.addEvent(event.bytes.data(), static_cast<int>(event.bytes.size()),
                  static_cast<int>(event.frame));
  ProcessBlock(frames);
  std::vector<std::vector<float>> out;
  for (int c = 0; c < channels_; ++c)
    out.emplace_back(buffers_->block[c].begin(), buffers_->block[c].begin() + frames);
  return out;
}

}  // namespace corvane::test
