#pragma once
// "sourceSong": the one audio file the instance has loaded, with its metronome and slice
// palette as children.

#include <random>

#include "corvane/core/color.h"
#include "corvane/data/data_group.h"

namespace corvane::quillfin::model {

class Metronome;
class SlicePalette;

class SourceSong : public data::DataGroup {
 public:
  SourceSong();

  Metronome* GetMetronome() const;
  SlicePalette* GetSlicePalette() const;

  // The waveform overview's colour at a time of the song; before the overview exists a random
  // hue at full saturation and value.
  Color GetColourAtPosition(double seconds);

 private:
  std::mt19937 random_;
};

}  // namespace corvane::quillfin::model
