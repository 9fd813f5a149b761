#pragma once
// The host's transport during a render: it plays from frame 0 at the render's tempo in 4/4 unless
// --transport changes it. Changes are "seconds:bpm:playing" items joined by ","; each takes effect
// at the first block that starts at or after its frame, since a host tells the plug-in the
// transport once per block. The song position advances only while the transport plays.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::host {

struct TransportChange {
  double seconds = 0.0;
  double bpm = 120.0;
  bool playing = true;
};

// False for a text that is not such a list (an empty item, a negative time, a tempo outside
// (0, 999], a play state other than 0 or 1). The items come back sorted by time, items of one
// time in the order given.
bool ParseTransport(const std::string& text, std::vector<TransportChange>& changes);

// What one block's time information carries.
struct TransportState {
  double samplePosition = 0.0;   // frames of song position
  double quarterPosition = 0.0;  // quarter notes of song position
  double barStartQuarter = 0.0;
  double bpm = 120.0;
  bool playing = true;
  bool changed = false;  // first block, or the tempo or the play state changed
};

// Walks the transport block by block; Next is called once per block, in order.
class TransportClock {
 public:
  TransportClock(std::vector<TransportChange> changes, double rate);
  TransportState Next(std::int64_t blockFrames);

 private:
  std::vector<TransportChange> changes_;
  double rate_;
  std::size_t next_ = 0;
  std::int64_t frame_ = 0;  // block start, in frames of the render
  double samplePosition_ = 0.0;
  double quarterPosition_ = 0.0;
  double segmentSample_ = 0.0;  // where the current tempo began
  double segmentQuarter_ = 0.0;
  double bpm_;
  bool playing_;
  bool first_ = true;
};

}  // namespace corvane::host
