/*
 * Turns a text list of transport changes into a time-sorted vector, then walks it one block at a
 * time. Each returned state describes the block's start, so the clock copies its positions out
 * before it advances them. Render time and song position are counted apart: the first grows with
 * every block, the second only while playing.
 */
#include "corvane-host/transport.h"

#include <algorithm>
#include <cmath>

#include "common/command_line.h"

namespace corvane::host {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    // Empty pieces are kept: "0:120:1," yields a trailing empty item, which then fails the
    // three-field check in ParseTransport.
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

}  // namespace

bool ParseTransport(const std::string& text, std::vector<TransportChange>& changes) {
  std::vector<TransportChange> parsed;
  for (const std::string& item : Split(text, ',')) {
    const std::vector<std::string> fields = Split(item, ':');
    if (fields.size() != 3) return false;
    TransportChange change;
    // Written as !(bpm > 0.0), the test rejects NaN as well as zero and negative tempos.
    if (!tools::ParseDecimal(fields[0].c_str(), change.seconds) || change.seconds < 0.0 ||
        !tools::ParseDecimal(fields[1].c_str(), change.bpm) || !(change.bpm > 0.0) ||
        change.bpm > 999.0 || (fields[2] != "0" && fields[2] != "1")) {
      return false;
    }
    change.playing = fields[2] == "1";
    parsed.push_back(change);
  }
  // Next stops at the first change that is not yet due, so it relies on this order.
  std::stable_sort(
      parsed.begin(), parsed.end(),
      [](const TransportChange& a, const TransportChange& b) { return a.seconds < b.seconds; });
  // Assigned only after every item has passed, so a failed parse leaves the caller's list
  // untouched.
  changes = std::move(parsed);
  return true;
}

TransportClock::TransportClock(std::vector<TransportChange> changes, double rate)
    : changes_(std::move(changes)),
      rate_(rate),
      bpm_(changes_.empty() ? 120.0 : changes_.front().bpm),
      playing_(changes_.empty() || changes_.front().playing) {}

TransportState TransportClock::Next(std::int64_t blockFrames) {
  TransportState state;
  state.changed = first_;
  first_ = false;
  // All changes due by this block's start are applied, the last one winning. At 44100 Hz a change
  // at 0.01 s is frame 441, so with 512-frame blocks it takes effect at frame 512.
  while (next_ < changes_.size() &&
         static_cast<std::int64_t>(std::llround(changes_[next_].seconds * rate_)) <= frame_) {
    const TransportChange& change = changes_[next_++];
    state.changed = state.changed || change.bpm != bpm_ || change.playing != playing_;
    bpm_ = change.bpm;
    playing_ = change.playing;
    // Quarters already played keep their old tempo; only frames after this point are counted at
    // the new one.
    segmentSample_ = samplePosition_;
    segmentQuarter_ = quarterPosition_;
  }
  state.samplePosition = samplePosition_;
  state.quarterPosition = quarterPosition_;
  // Four quarters make a bar: position 5.5 gives a bar start of 4.0.
  state.barStartQuarter = std::floor(quarterPosition_ / 4.0) * 4.0;
  state.bpm = bpm_;
  state.playing = playing_;
  if (playing_) {
    // From the start of the tempo's segment, so that the position does not drift by the block.
    samplePosition_ += static_cast<double>(blockFrames);
    // At 120 bpm and 44100 Hz, 22050 frames into a segment add 0.5 * 120 / 60 = 1 quarter.
    quarterPosition_ = segmentQuarter_ + (samplePosition_ - segmentSample_) / rate_ * bpm_ / 60.0;
  }
  // Advances while stopped too, otherwise a later change that restarts playback would never come
  // due.
  frame_ += blockFrames;
  return state;
}

}  // namespace corvane::host
