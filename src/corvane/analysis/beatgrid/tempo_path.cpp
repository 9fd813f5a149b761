/*
 * Finds the most likely sequence of beat lags over time and then evens it out. A state is a lag
 * counted from the minimum lag. Step takes one frame's candidate states with their scores, keeps
 * the best way to reach each and notes its predecessor; Finish follows these notes back from the
 * best final state, giving one state per Step call. Smooth works on such a path in place: it cuts
 * it into steady runs, moves runs to half or double their lag where that is better populated, then
 * pulls short runs towards the nearest long one.
 */
#include "corvane/analysis/beatgrid/tempo_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::analysis {
namespace {

constexpr float kLowest = -3.4028235e38f;
constexpr float kTransitionWeight = -5000.0f;

}  // namespace

// Costs depend on the ratio of two lags, not on their difference. From lag 50 to 51 the cost is
// -5000 * ln(1.02)^2, about -2; from 50 to 100 it is about -2400, so a jump by an octave needs
// very strong evidence. The prior charges the distance from the histogram's peak in the same way.
// States are stored as bytes, so there can be at most 256.
TempoPathTracker::TempoPathTracker(std::uint32_t states, std::uint32_t minimumLag,
                                   std::uint32_t histogramPeak)
    : states_(states), transition_(std::size_t{states} * states), prior_(states) {
  const float m = static_cast<float>(minimumLag);
  for (std::uint32_t i = 0; i < states; ++i) {
    for (std::uint32_t j = 0; j < states; ++j) {
      const float ratio = std::log((m + i) * (1.0f / (m + j)));
      transition_[std::size_t{i} * states + j] = kTransitionWeight * (ratio * ratio);
    }
    const float fromPeak = std::log((1.0f / (m + histogramPeak)) * (m + i));
    prior_[i] = kTransitionWeight * (fromPeak * fromPeak);
  }
  backPointers_.reserve(10000);
}

void TempoPathTracker::Step(const std::uint8_t* indices, const float* scores, std::size_t count) {
  if (!started_) {
    started_ = true;
    previousStates_.clear();
    previousScores_.clear();
    // With no evidence in the first frame, all states start equal.
    if (count == 0) {
      for (std::uint32_t q = 0; q < states_; ++q) {
        previousStates_.push_back(static_cast<std::uint8_t>(q));
        previousScores_.push_back(0.0f);
      }
      return;
    }
    for (std::size_t k = 0; k < count; ++k) {
      previousStates_.push_back(indices[k]);
      previousScores_.push_back(std::log(scores[k]));
    }
    // Scores are logarithms; moving the best to 0 changes no comparison and keeps the sums from
    // growing over a long song.
    const float top = *std::max_element(previousScores_.begin(), previousScores_.end());
    for (float& score : previousScores_) score -= top;
    return;
  }
  if (backPointers_.size() == backPointers_.capacity())
    backPointers_.reserve(backPointers_.size() + 10000);
  // Added even for a frame without candidates, so that entry f - 1 always leads from frame f to
  // the one before.
  backPointers_.emplace_back();
  if (count == 0) return;  // no evidence: the previous states carry over
  auto& pairs = backPointers_.back();
  nextStates_.clear();
  nextScores_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t q = indices[k];
    float best = kLowest;
    std::uint8_t predecessor = 0;
    for (std::size_t j = 0; j < previousStates_.size(); ++j) {
      const float v = Transition(q, previousStates_[j]) + previousScores_[j];
      // A tie keeps the predecessor listed first.
      if (v > best) {
        best = v;
        predecessor = previousStates_[j];
      }
    }
    nextStates_.push_back(q);
    nextScores_.push_back(std::log(scores[k]) + best + prior_[q]);
    pairs.emplace_back(q, predecessor);
  }
  const float top = *std::max_element(nextScores_.begin(), nextScores_.end());
  for (float& score : nextScores_) score -= top;
  previousStates_.swap(nextStates_);
  previousScores_.swap(nextScores_);
}

std::vector<std::uint8_t> TempoPathTracker::Finish() const {
  if (!started_) return {};
  const auto best =
      std::max_element(previousScores_.begin(), previousScores_.end()) - previousScores_.begin();
  std::vector<std::uint8_t> path(backPointers_.size() + 1, previousStates_[best]);
  for (std::size_t f = backPointers_.size(); f > 0; --f) {
    const std::uint8_t current = path[f];
    // Stays the same if the frame's list is empty, which carries the state across frames without
    // evidence.
    std::uint8_t before = current;
    for (const auto& [state, predecessor] : backPointers_[f - 1]) {
      if (state == current) {
        before = predecessor;
        break;
      }
    }
    path[f - 1] = before;
  }
  return path;
}

TempoPathSmoother::TempoPathSmoother(std::uint32_t minimumLag, std::uint32_t maximumLag)
    : minimumLag_(minimumLag), maximumLag_(maximumLag), histogram_(255, 0) {}

// Moves all frames of a run by the same amount, limited to the valid states, and keeps the
// histogram and the run's bounds in step with the path. States beyond the last bin are not
// counted.
void TempoPathSmoother::Shift(std::vector<std::uint8_t>& path, Run& run, int shift) {
  const int range = static_cast<int>(maximumLag_ - minimumLag_);
  for (std::size_t f = run.first; f <= run.last; ++f) {
    const auto moved = static_cast<std::uint8_t>(std::max(0, path[f] + shift));
    const auto limited = static_cast<std::uint8_t>(std::min<int>(range, moved));
    if (path[f] < histogram_.size()) --histogram_[path[f]];
    if (limited < histogram_.size()) ++histogram_[limited];
    path[f] = limited;
  }
  run.lowest = std::max(0, run.lowest + shift);
  run.highest = std::min(range, run.highest + shift);
}

void TempoPathSmoother::Smooth(std::vector<std::uint8_t>& path) {
  if (path.empty()) return;
  std::fill(histogram_.begin(), histogram_.end(), 0);
  for (std::uint8_t v : path) {
    if (v < histogram_.size()) ++histogram_[v];
  }

  std::vector<Run> runs;
  Run run{0, 0, path[0], path[0]};
  for (std::size_t f = 1; f < path.size(); ++f) {
    const int v = path[f];
    // Tests against both extremes of the run, so a slow drift cannot widen it step by step. With a
    // tolerance of 5, a run spanning 40 to 42 would accept 38 to 44.
    if (run.highest - kTolerance < v && v < run.lowest + kTolerance) {
      run.lowest = std::min(run.lowest, v);
      run.highest = std::max(run.highest, v);
      run.last = f;
      continue;
    }
    runs.push_back(run);
    run = {f, f, v, v};
  }
  runs.push_back(run);

  // Groups of well-populated neighbouring lags. A stretch open at the top bin is left out, and
  // bin 0 can open a group without counting in it.
  std::vector<Group> groups;
  bool open = histogram_[0] > kLongRun;
  Group group{0, 0, 0};
  for (int b = 1; b < 255; ++b) {
    if (histogram_[b] > kLongRun) {
      if (!open) group = {b, b, 0};
      open = true;
      group.last = b;
      group.total += histogram_[b];
    } else if (open) {
      groups.push_back(group);
      open = false;
    }
  }

  const int m = static_cast<int>(minimumLag_);
  // The groups were built before any run moved and are not updated, so each run is judged by the
  // same totals.
  for (Run& r : runs) {
    const int lowLag = m + r.lowest;
    const int highLag = m + r.highest;
    // Stays 0 for a run outside all groups.
    std::uint64_t own = 0;
    for (const Group& g : groups) {
      const int wrappedLow = lowLag % 256, wrappedHigh = highLag % 256;
      if ((wrappedLow >= m + g.first && wrappedLow <= m + g.last) ||
          (wrappedHigh >= m + g.first && wrappedHigh <= m + g.last)) {
        own = g.total;
        break;
      }
    }
    const int centre = (r.lowest + r.highest) / 2;
    const int halfLow = static_cast<std::uint8_t>(lowLag / 2 - 1);
    const int halfHigh = static_cast<std::uint8_t>(highLag / 2 + 1);
    for (const Group& g : groups) {
      const int first = m + g.first, last = m + g.last;
      // A group near double the lag must be strictly larger. Adding the lag itself doubles it:
      // with a minimum lag of 50, centre 10 is lag 60, and a shift of 60 gives state 70, lag 120.
      if (first <= 2 * highLag + 1 && last >= 2 * lowLag - 1 && g.total > own) {
        Shift(path, r, m + centre);
        break;
      }
      // Near half the lag a tie is enough, so equal totals favour the shorter lag. Lag 120 moves
      // by -60 to lag 60.
      if (first <= halfHigh && last >= halfLow && g.total >= own) {
        Shift(path, r, -((m + centre) / 2));
        break;
      }
    }
  }

  auto isLong = [](const Run& r) { return r.last - r.first > kLongRun; };
  // Needs the octave moves above to be finished, as it aligns to the long runs' final positions.
  // Long runs stay put here, so the order of the short ones does not matter.
  for (Run& r : runs) {
    if (isLong(r)) continue;
    const Run* nearest = nullptr;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const Run& candidate : runs) {
      if (!isLong(candidate)) continue;
      const std::int64_t distance =
          candidate.first > r.last
              ? static_cast<std::int64_t>(candidate.first) - static_cast<std::int64_t>(r.last)
              : static_cast<std::int64_t>(r.first) - static_cast<std::int64_t>(candidate.last);
      // Runs are in time order, so once the distance grows no later run can be nearer. At equal
      // distance the later run replaces the earlier.
      if (nearest != nullptr && distance > best) break;
      best = distance;
      nearest = &candidate;
    }
    // A path without a long run has nothing to align to and is left alone.
    if (nearest == nullptr) continue;
    // Matches the centres and keeps the run's inner shape: 80 to 82 next to a long run of 40 to 44
    // moves by 42 - 81 = -39, to 41 to 43.
    const int shift = (nearest->lowest + nearest->highest) / 2 - (r.lowest + r.highest) / 2;
    Shift(path, r, shift);
  }
}

}  // namespace corvane::analysis
