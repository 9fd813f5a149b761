#pragma once
// Turns the range of the song that played during a block into metronome clicks: for every beat of
// the song's tempo map inside the range it emits a note-on on the frame the beat falls in and a
// note-off one frame later (note 0 on the first beat of a bar, 1 on the others), and
// reports the beat as its parameter "Beat". Where a click falls does not depend on how the song is
// cut into blocks. Its event output feeds a sampler node that plays the two click sounds.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/graph/node.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class SampleMetronomeNode : public Node {
 public:
  static constexpr std::int32_t kBeatParameter = 1;
  // The most beats one range may hold; a longer range clicks not at all.
  static constexpr std::size_t kBeatCapacity = 5;
  static constexpr std::int32_t kAccentNote = 0;
  static constexpr std::int32_t kBeatNote = 1;
  // A beat whose place in its block comes out this close below a whole frame is on that frame.
  static constexpr double kFrameTolerance = 1e-6;

  // 0 audio inputs and outputs, 1 event input and output; parameter {1, "Beat"}. Every note it
  // emits has that velocity (0 to 127).
  SampleMetronomeNode(std::int32_t id, std::string name, std::uint8_t velocity);

  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  void Process(AudioBufferView& view, EventLists& events) override;
  void Reset() override;
  // The next range does not continue the previous one.
  void Rewind() override;
  double GetParameter(std::int32_t id) const override;
  void SetParameterValue(std::int32_t id, double value) override;

  std::int32_t GetBeat() const { return beat_; }
  // A click on the last frame of the previous block, whose note-off the next block emits.
  bool HasPendingNoteOff() const { return pendingNoteOff_ >= 0; }
  const std::shared_ptr<const musical_theory::TempoMap>& GetTempoMap() const { return tempoMap_; }

 private:
  struct Click {
    double time;
    std::int32_t note;  // −1 for none
    std::int32_t beatInBar;
  };

  // The clicks of the beats in [start, end] of a block of numFrames frames.
  void EmitBeats(double start, double end, std::uint64_t numFrames, EventLists& events);
  void EmitClick(const Click& click, std::uint64_t frame, std::uint64_t numFrames,
                 EventLists& events);
  // The beat's position within its bar, counted in the bar's beats (0 on the downbeat); the map
  // reports the first beat's position in quarter notes only, which is not a beat count in 6/8.
  // fallback serves a map whose beat has no length in ticks.
  std::uint64_t BeatInBar(double beatTime, std::uint64_t fallback) const;

  std::int32_t beat_ = 0;
  std::uint8_t velocity_;
  std::vector<double> beatTimes_;
  double lastEmittedBeat_ = std::numeric_limits<double>::infinity();
  double lastRangeEnd_ = std::numeric_limits<double>::infinity();
  // The note of a click on the last frame of a block, whose note-off opens the next block; −1 for
  // none.
  std::int32_t pendingNoteOff_ = -1;
  // A beat on the end of the last range, clicked at the start of the next if it continues it.
  Click deferred_{0.0, -1, 0};
  std::shared_ptr<const musical_theory::TempoMap> tempoMap_;
};

}  // namespace corvane::audio
