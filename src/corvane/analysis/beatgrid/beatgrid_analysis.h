#pragma once
// Beat lists to tempo maps: a literal map with one marker per beat interval, and a compact map
// that groups the beats into runs of steady tempo with one marker each. Plain functions without
// state, on any thread; messages go to "Analysis" at ERROR. Every marker is a quarter note, the
// time signature 4/4, and no map made here has a tempo that is not a positive finite number.

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "corvane/analysis/beatgrid/beatgrid_result.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::analysis {

class BeatgridAnalysis {
 public:
  // Tempo of the constant map when the beatgrid's own BPM is not a positive finite number.
  static constexpr double kFallbackBpm = 120.0;
  // Candidates whose error is at most this are merged whatever the segment count.
  static constexpr double kCheapMergeError = 0.004;
  static constexpr std::size_t kMaximumInitialSegments = 1000;
  static constexpr std::size_t kMaximumSegments = 128;

  // One run of beats first … last (its intervals first … last − 1). Neighbouring segments share
  // their boundary beat.
  struct BeatSegment {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    double start = 0.0;  // time of beat first
    double bpm = 0.0;    // 60 / mean interval, or 0
    // Mean absolute deviation of the beats from the straight line through both ends, seconds;
    // the largest finite double when the segment is invalid.
    double error = std::numeric_limits<double>::max();

    bool operator==(const BeatSegment& o) const {
      return first == o.first && last == o.last && start == o.start && bpm == o.bpm &&
             error == o.error;
    }
  };

  // One marker per positive beat interval, from the first beat. Fewer than 2 beats, a BPM of 0,
  // unsorted or non-finite beats give the constant map at the BPM (the messages say why).
  static musical_theory::TempoMap BeatsToTempoMap(const BeatgridResult& result);
  // One marker per run of steady tempo; none for fewer than 2 beats, or when the beats span no
  // time at all.
  static std::unique_ptr<musical_theory::TempoMap> BeatsToSimplifiedTempoMap(
      const std::vector<double>& beats);

  // The steps of BeatsToSimplifiedTempoMap.
  static BeatSegment MeasureSegment(const std::vector<double>& beats, std::uint64_t first,
                                    std::uint64_t last);
  // Beats per initial segment: 4, or the first doubling from 8 with at most 1000 segments.
  static std::uint64_t GroupSize(std::uint64_t beatCount);
  static std::vector<BeatSegment> SplitIntoSegments(const std::vector<double>& beats,
                                                    std::uint64_t groupSize);
  // Every run of two or more neighbouring segments, measured, in pair order (p < q).
  static std::vector<BeatSegment> MeasureCandidates(const std::vector<BeatSegment>& segments,
                                                    const std::vector<double>& beats);
  // Stable sort by error, smallest first (NaN last); on equal error the larger span first.
  static void SortCandidates(std::vector<BeatSegment>& candidates);
  // Keeps, walking the sorted list, the candidates with neither end strictly inside an earlier
  // survivor; segments are the initial ones the candidates were made of.
  static std::deque<BeatSegment> RemoveConflicts(const std::vector<BeatSegment>& sorted,
                                                 const std::vector<BeatSegment>& segments);
  // MeasureCandidates, SortCandidates and RemoveConflicts; empty for fewer than 2 segments.
  static std::deque<BeatSegment> FindMergeCandidates(const std::vector<BeatSegment>& segments,
                                                     const std::vector<double>& beats);
  // Replaces the segment starting at the candidate's first beat by the candidate and removes the
  // segments it covers.
  static void ApplyMerge(std::vector<BeatSegment>& segments, const BeatSegment& candidate);
};

}  // namespace corvane::analysis
