#pragma once
// A framework processor with nothing of its own: no sound, no programs, no state, no editor. Tests
// and benchmarks derive from it to have a processor around parameters or buses.

#include <juce_audio_processors/juce_audio_processors.h>

namespace corvane::test {

class BareProcessor : public juce::AudioProcessor {
 public:
  using juce::AudioProcessor::AudioProcessor;

  const juce::String getName() const override { return "bare"; }
  void prepareToPlay(double, int) override {}
  void releaseResources() override {}
  void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
  using juce::AudioProcessor::processBlock;
  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return true; }
  bool producesMidi() const override { return false; }
  juce::AudioProcessorEditor* createEditor() override { return nullptr; }
  bool hasEditor() const override { return false; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}
  void getStateInformation(juce::MemoryBlock&) override {}
  void setStateInformation(const void*, int) override {}
};

}  // namespace corvane::test
