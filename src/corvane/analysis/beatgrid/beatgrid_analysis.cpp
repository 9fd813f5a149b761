#include "corvane/analysis/beatgrid/beatgrid_analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "corvane/log/log.h"

namespace corvane::analysis {
namespace {

using musical_theory::DefaultTimeSignature;
using musical_theory::TempoMap;

constexpr double kQuarterNote = 0.25;

bool IsUsableTempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

TempoMap ConstantMap(double bpm) {
  return TempoMap(IsUsableTempo(bpm) ? bpm : BeatgridAnalysis::kFallbackBpm, kQuarterNote,
                  DefaultTimeSignature);
}

// Four doubles worked as one: each lane is computed exactly as the scalar expression would be.
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneBits __attribute__((vector_size(32)));

constexpr int kVectors = 2;
constexpr int kTogether = 4 * kVectors;  // candidates measured in one walk

// The sums Σ_{k < length[l]} |t[i] + k × slope[l] − t[i + k]| of kTogether candidates starting at
// beat i, each summed in k order (independent chains, so the walk is not bound by the latency of
// one sum). The candidates' lengths are ascending. Built for AVX2 too where the compiler can
// choose at load time; the lanes give the same numbers either way. Not under ThreadSanitizer,
// whose runtime is not up yet when the loader runs the choice.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void SumDeviations(const double* t, std::uint64_t i, const std::uint64_t* length, const double* slope,
                   double* sum) {
  const double ti = t[i];
  const LaneBits mask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                         0x7fffffffffffffffLL};
  Lanes a[kVectors];
  Lanes s[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    a[v] = Lanes{slope[4 * v], slope[4 * v + 1], slope[4 * v + 2], slope[4 * v + 3]};
    s[v] = Lanes{0.0, 0.0, 0.0, 0.0};
  }
  const std::uint64_t common = length[0];
  const double* beat = t + i;
  const Lanes tv = {ti, ti, ti, ti};
  for (std::uint64_t k = 0; k < common; ++k) {
    const double kd = static_cast<double>(k);
    const Lanes kv = {kd, kd, kd, kd};
    const Lanes bv = {beat[k], beat[k], beat[k], beat[k]};
    for (int v = 0; v < kVectors; ++v) {
      const Lanes deviation = tv + kv * a[v] - bv;
      s[v] += reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(deviation) & mask);
    }
  }
  for (int v = 0; v < kVectors; ++v) {
    for (int l = 0; l < 4; ++l) sum[4 * v + l] = s[v][l];
  }
  for (int l = 1; l < kTogether; ++l) {
    for (std::uint64_t k = common; k < length[l]; ++k) {
      sum[l] += std::fabs(ti + static_cast<double>(k) * slope[l] - beat[k]);
    }
  }
}

// The segment of beats i … j (valid) from its deviation sum, as MeasureSegment forms it.
BeatgridAnalysis::BeatSegment Finalise(const std::vector<double>& t, std::uint64_t i,
                                       std::uint64_t j, double a, double sum) {
  BeatgridAnalysis::BeatSegment s;
  s.first = i;
  s.last = j;
  s.start = t[i];
  s.bpm = a > 0.0 ? 60.0 / a : 0.0;
  s.error = (1.0 / static_cast<double>(j - i)) * sum;
  return s;
}

double Slope(const std::vector<double>& t, std::uint64_t i, std::uint64_t j) {
  return (t[j] - t[i]) / static_cast<double>(j - i);
}

// Error order with NaN after everything else.
bool LessError(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

BeatgridAnalysis::BeatSegment BeatgridAnalysis::MeasureSegment(const std::vector<double>& t,
                                                               std::uint64_t i, std::uint64_t j) {
  BeatSegment s;
  const std::uint64_t n = t.size();
  if (t.empty() || i >= n || j >= n || i >= j) return s;
  const double a = Slope(t, i, j);
  double sum = 0.0;
  for (std::uint64_t k = 0; k < j - i; ++k)
    sum += std::fabs(t[i] + static_cast<double>(k) * a - t[i + k]);
  return Finalise(t, i, j, a, sum);
}

std::uint64_t BeatgridAnalysis::GroupSize(std::uint64_t n) {
  const auto segments = [n](std::uint64_t g) { return (n + g - 1) / g; };
  if (segments(4) <= kMaximumInitialSegments) return 4;
  std::uint64_t g = 8;
  while (segments(g) > kMaximumInitialSegments) g *= 2;
  return g;
}

std::vector<BeatgridAnalysis::BeatSegment> BeatgridAnalysis::SplitIntoSegments(
    const std::vector<double>& t, std::uint64_t g) {
  std::vector<BeatSegment> segments;
  const std::uint64_t n = t.size();
  if (n < 2 || g == 0) return segments;
  for (std::uint64_t s = 0; s < n - 1; s += g)
    segments.push_back(MeasureSegment(t, s, std::min(s + g, n - 1)));
  return segments;
}

std::vector<BeatgridAnalysis::BeatSegment> BeatgridAnalysis::MeasureCandidates(
    const std::vector<BeatSegment>& segments, const std::vector<double>& t) {
  std::vector<BeatSegment> candidates;
  const std::size_t m = segments.size();
  if (m < 2) return candidates;
  candidates.reserve(m * (m - 1) / 2);
  for (std::size_t p = 0; p + 1 < m; ++p) {
    const std::uint64_t i = segments[p].first;
    std::size_t q = p + 1;
    // Neighbouring candidates share the walk over their common beats.
    for (; q + kTogether <= m; q += kTogether) {
      std::uint64_t length[kTogether];
      double slope[kTogether];
      double sum[kTogether];
      bool valid = true;
      for (int l = 0; l < kTogether; ++l) {
        const std::uint64_t j = segments[q + l].last;
        valid = valid && j < t.size() && i < j && (l == 0 || j - i >= length[l - 1]);
        length[l] = j - i;
        slope[l] = valid ? Slope(t, i, j) : 0.0;
      }
      if (!valid) break;  // not a partition of t: measured one by one below
      SumDeviations(t.data(), i, length, slope, sum);
      for (int l = 0; l < kTogether; ++l)
        candidates.push_back(Finalise(t, i, i + length[l], slope[l], sum[l]));
    }
    for (; q < m; ++q) candidates.push_back(MeasureSegment(t, i, segments[q].last));
  }
  return candidates;
}

void BeatgridAnalysis::SortCandidates(std::vector<BeatSegment>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BeatSegment& a, const BeatSegment& b) {
                     if (LessError(a.error, b.error)) return true;
                     if (LessError(b.error, a.error)) return false;
                     return a.last - a.first > b.last - b.first;
                   });
}

std::deque<BeatgridAnalysis::BeatSegment> BeatgridAnalysis::RemoveConflicts(
    const std::vector<BeatSegment>& sorted, const std::vector<BeatSegment>& segments) {
  // Boundary b is the first beat of segment b (b = m: the last beat of the last segment). A
  // survivor blocks its interior boundaries; a later candidate with an end strictly inside an
  // earlier survivor has that end on a blocked boundary. Each boundary is blocked once: `next`
  // skips blocked runs (path halving), so the walk is linear after the sort.
  std::deque<BeatSegment> survivors;
  const std::size_t m = segments.size();
  if (m == 0) return survivors;
  // Which boundary each beat index is (m + 1 for none), looked up once per candidate end.
  const std::uint64_t lastBeat = segments[m - 1].last;
  std::vector<std::uint32_t> boundaryOf(static_cast<std::size_t>(lastBeat) + 1,
                                        static_cast<std::uint32_t>(m + 1));
  for (std::size_t b = 0; b < m; ++b) {
    if (segments[b].first <= lastBeat)
      boundaryOf[segments[b].first] = static_cast<std::uint32_t>(b);
  }
  boundaryOf[lastBeat] = static_cast<std::uint32_t>(m);
  const auto indexOf = [&boundaryOf](std::uint64_t beat) -> std::size_t {
    return beat < boundaryOf.size() ? boundaryOf[beat] : boundaryOf.size();
  };
  std::vector<bool> blocked(m + 1, false);
  std::vector<std::size_t> next(m + 2);
  std::iota(next.begin(), next.end(), std::size_t{0});
  const auto firstUnblocked = [&next](std::size_t b) {
    while (next[b] != b) {
      next[b] = next[next[b]];
      b = next[b];
    }
    return b;
  };
  for (const BeatSegment& c : sorted) {
    const std::size_t from = indexOf(c.first);
    const std::size_t to = indexOf(c.last);
    if (from >= to || to > m) continue;  // not made of these segments
    if (blocked[from] || blocked[to]) continue;
    survivors.push_back(c);
    for (std::size_t b = firstUnblocked(from + 1); b < to; b = firstUnblocked(b + 1)) {
      blocked[b] = true;
      next[b] = b + 1;
    }
  }
  return survivors;
}

std::deque<BeatgridAnalysis::BeatSegment> BeatgridAnalysis::FindMergeCandidates(
    const std::vector<BeatSegment>& segments, const std::vector<double>& t) {
  if (segments.size() < 2) return {};
  std::vector<BeatSegment> candidates = MeasureCandidates(segments, t);
  SortCandidates(candidates);
  return RemoveConflicts(candidates, segments);
}

void BeatgridAnalysis::ApplyMerge(std::vector<BeatSegment>& segments, const BeatSegment& c) {
  if (segments.size() < 2) return;
  const auto at = std::find_if(segments.begin(), segments.end(),
                               [&c](const BeatSegment& s) { return s.first == c.first; });
  if (at == segments.end()) return;
  *at = c;
  auto end = at + 1;
  while (end != segments.end() && end->first > c.first && end->first < c.last) ++end;
  segments.erase(at + 1, end);
}

musical_theory::TempoMap BeatgridAnalysis::BeatsToTempoMap(const BeatgridResult& result) {
  const std::vector<double>& t = result.beats;
  bool failed = false;
  if (t.size() < 2) {
    CORVANE_LOG(ERROR, log::Analysis)
        << "At least 2 beats are required to derive tempo data from beats.";
    failed = true;
  }
  if (!IsUsableTempo(result.bpm)) {
    CORVANE_LOG(ERROR, log::Analysis) << "Beatgrid BPM cannot be invalid";
    failed = true;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A time that is not finite has no place in the order either.
    if (!std::isfinite(t[i]) || (i > 0 && t[i] < t[i - 1])) {
      CORVANE_LOG(ERROR, log::Analysis)
          << "Beats are required to be sorted to convert to a tempo map.";
      return ConstantMap(result.bpm);
    }
  }
  if (failed) return ConstantMap(result.bpm);

  // Equal neighbours are one beat: the first positive interval sets the initial tempo.
  std::size_t first = 0;
  while (first + 1 < t.size() && !(t[first + 1] - t[first] > 0.0)) ++first;
  const double initial = first + 1 < t.size() ? 60.0 / (t[first + 1] - t[first]) : 0.0;
  if (!IsUsableTempo(initial)) {
    CORVANE_LOG(ERROR, log::Analysis)
        << "At least 2 beats are required to derive tempo data from beats.";
    return ConstantMap(result.bpm);
  }
  TempoMap map(initial, kQuarterNote, DefaultTimeSignature, t[0]);
  for (std::size_t i = first + 1; i + 1 < t.size(); ++i) {
    const double interval = t[i + 1] - t[i];
    const double bpm = 60.0 / interval;
    if (interval > 0.0 && IsUsableTempo(bpm)) map.AddTempoMarker(t[i], bpm, kQuarterNote);
  }
  return map;
}

std::unique_ptr<musical_theory::TempoMap> BeatgridAnalysis::BeatsToSimplifiedTempoMap(
    const std::vector<double>& t) {
  const auto insufficient = [] {
    CORVANE_LOG(ERROR, log::Analysis)
        << "Number of beats is insufficient to create a tempo map from.";
    return nullptr;
  };
  if (t.size() < 2) return insufficient();

  std::vector<BeatSegment> segments = SplitIntoSegments(t, GroupSize(t.size()));
  std::deque<BeatSegment> queue = FindMergeCandidates(segments, t);
  while (!queue.empty() && queue.front().error <= kCheapMergeError) {
    ApplyMerge(segments, queue.front());
    queue.pop_front();
  }
  while (segments.size() > kMaximumSegments && !queue.empty()) {
    ApplyMerge(segments, queue.front());
    queue.pop_front();
  }

  // A run without a usable tempo (beats on the same time) joins its predecessor, the first run
  // its successor.
  for (std::size_t s = 0; s < segments.size() && segments.size() > 1;) {
    if (IsUsableTempo(segments[s].bpm) && std::isfinite(segments[s].start)) {
      ++s;
      continue;
    }
    const std::size_t from = s == 0 ? 0 : s - 1;
    segments[from] = MeasureSegment(t, segments[from].first, segments[from + 1].last);
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    s = from;
  }
  if (!IsUsableTempo(segments[0].bpm) || !std::isfinite(segments[0].start)) return insufficient();

  auto map = std::make_unique<TempoMap>(segments[0].bpm, kQuarterNote, DefaultTimeSignature,
                                        segments[0].start);
  for (std::size_t s = 1; s < segments.size(); ++s)
    map->AddTempoMarker(segments[s].start, segments[s].bpm, kQuarterNote);
  return map;
}

}  // namespace corvane::analysis
