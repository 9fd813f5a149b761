/*
 * Copies one play head answer into a plain record, testing each optional value by itself. A caller
 * that reuses its record therefore keeps an earlier block's value for whatever is absent, while
 * the three transport flags are overwritten on every successful read.
 */
#include "corvane/engine/host_position.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvane::quillfin::engine {

bool ReadHostPosition(juce::AudioPlayHead* playHead, HostPosition& position) {
  if (playHead == nullptr) return false;
  const juce::Optional<juce::AudioPlayHead::PositionInfo> info = playHead->getPosition();
  if (!info.hasValue()) return false;
  // The condition tests presence, not value, so a reported time or position of 0 further down is
  // still copied.
  if (const auto bpm = info->getBpm()) position.bpm = *bpm;
  if (const auto signature = info->getTimeSignature()) {
    position.timeSignatureNumerator = signature->numerator;
    position.timeSignatureDenominator = signature->denominator;
  }
  if (const auto samples = info->getTimeInSamples()) position.timeInSamples = *samples;
  if (const auto seconds = info->getTimeInSeconds()) position.timeInSeconds = *seconds;
  if (const auto ppq = info->getPpqPosition()) position.ppqPosition = *ppq;
  if (const auto bar = info->getPpqPositionOfLastBarStart())
    position.ppqPositionOfLastBarStart = *bar;
  position.isPlaying = info->getIsPlaying();
  position.isRecording = info->getIsRecording();
  position.isLooping = info->getIsLooping();
  return true;
}

}  // namespace corvane::quillfin::engine
