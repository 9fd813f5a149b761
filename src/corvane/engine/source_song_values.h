#pragma once
// What the 32 pads take from the source song's playback: the song's connection keeps these in
// step with the model and the host, the slice connections read them to place each pad's pitch and
// speed on top of the song's, and the song's connection walks the slice connections when the
// song's key or speed moves. The atomics are written with exchanges by either thread and read by
// both; the tempo map and the list belong to the message thread (the list is complete once the
// sampler controller has connected and stays so until it goes).

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "corvane/engine/sampler_controller.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::quillfin::engine {

class SourceSongValues {
 public:
  SourceSongValues() = default;
  virtual ~SourceSongValues() = default;

  // The model is going before the connection does: drop every registration on it at once.
  virtual void Detach() {}

  // True for the phase-vocoder method (key and speed apart), false for the resampling methods.
  std::atomic<bool> vornActive{true};
  // The song's "KeySemitoneOffset" and "KeyCentOffset".
  std::atomic<std::int32_t> keySemitones{0};
  std::atomic<double> keyCents{0.0};
  // The speed factor the song plays at; the largest double until one was sent.
  std::atomic<double> songSpeed{std::numeric_limits<double>::max()};
  // The song's "Length" in seconds.
  std::atomic<double> length{0.0};
  // The tempo map every new pad sample gets; none without one.
  std::shared_ptr<const musical_theory::TempoMap> tempoMap;
  // The pads' connections in pad order, not owned.
  std::vector<SamplerController::SliceConnection*> sliceConnections;
};

}  // namespace corvane::quillfin::engine
