#pragma once
// The host's play head as the engine reads it once per block: tempo, time signature, position and
// transport state in one record, whatever form the plug-in framework hands them in.

#include <cstdint>

namespace juce {
class AudioPlayHead;
}

namespace corvane::quillfin::engine {

struct HostPosition {
  double bpm = 120.0;
  int timeSignatureNumerator = 4;
  int timeSignatureDenominator = 4;
  std::int64_t timeInSamples = 0;
  double timeInSeconds = 0.0;
  double ppqPosition = 0.0;
  double ppqPositionOfLastBarStart = 0.0;
  bool isPlaying = false;
  bool isRecording = false;
  bool isLooping = false;
};

// Fills position from the play head's answer for this block; what the host leaves out keeps the
// record's value. False, and nothing changed, without a play head or without an answer. Audio
// thread; allocates nothing.
bool ReadHostPosition(juce::AudioPlayHead* playHead, HostPosition& position);

}  // namespace corvane::quillfin::engine
