#include "corvane/model/source_song.h"

#include <chrono>

#include "corvane/model/metronome.h"
#include "corvane/model/slice_palette.h"

namespace corvane::quillfin::model {
namespace {

// The system's random source, or the steady clock where that source fails.
std::uint32_t RandomSeed() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

SourceSong::SourceSong()
    : DataGroup("sourceSong",
                "This data group contains all the information about the source song, e.g. name / "
                "path / BPM / ... etc.",
                {{"metronome", ONE_TO_ONE}, {"slicePalette", ONE_TO_ONE}}),
      random_(RandomSeed()) {
  RefuseUndeclaredValues();
}

Metronome* SourceSong::GetMetronome() const { return GetChildGroup<Metronome>(); }

SlicePalette* SourceSong::GetSlicePalette() const { return GetChildGroup<SlicePalette>(); }

Color SourceSong::GetColourAtPosition(double /*seconds*/) {
  const double hue = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  return Color::FromHsv(hue, 1.0, 1.0, 1.0);
}

}  // namespace corvane::quillfin::model
