#include "corvane/analysis/band_energy_analyser.h"

#include <algorithm>
#include <limits>

#include "corvane/analysis/vector_functions.h"

namespace corvane::analysis {
namespace {

// Frame length and hop of the framer: the largest power of two not above the size, so that a size
// that is not a power of two gets a hop longer than its frames, and with it no frames at all.
std::uint32_t OrderOf(std::uint64_t size) {
  std::uint32_t order = 0;
  while (order < 63 && (std::uint64_t{2} << order) <= size) ++order;
  return order;
}

std::uint32_t HopOf(std::uint64_t size) {
  return size > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(size);
}

}  // namespace

BandEnergyAnalyser::BandEnergyAnalyser(std::uint64_t size, double sampleRate)
    : size_(size),
      sampleRate_(sampleRate),
      supported_(IsSupportedSampleRate(sampleRate, "BandEnergyAnalyser")) {
  if (!supported_) return;
  framer_ = std::make_unique<SpectralFrames>(HopOf(size), OrderOf(size));
  mono_.resize(kChunkFrames);
  // Room for the half spectrum of any frame the framer makes, and never less than a second of
  // bins at 44.1 kHz.
  power_.resize(std::max<std::size_t>(44100, framer_->frameSize() / 2 + 1));
}

void BandEnergyAnalyser::Process(const AnalysisBlock& block) {
  if (!supported_ || finished_) return;
  for (std::uint32_t done = 0; done < block.frames;) {
    const std::uint32_t count = std::min(kChunkFrames, block.frames - done);
    ProcessChunk(block.Sub(done, count));
    done += count;
  }
}

void BandEnergyAnalyser::ProcessChunk(const AnalysisBlock& chunk) {
  const auto& frames = framer_->Process(DownMix(chunk, mono_.data()), chunk.frames);
  if (frames.empty()) return;
  // Frames exist only when the size is a power of two, so the size is the frame length here.
  const std::size_t half = static_cast<std::size_t>(size_ / 2);
  if (binRuns_.empty()) {
    // Bin k belongs to the band above every edge below its frequency, the frequencies summed bin
    // by bin as the band sums once did; neighbouring bins of one band make one run.
    const float binWidth = static_cast<float>(sampleRate_) / static_cast<float>(size_);
    float frequency = 0.0f;
    for (std::size_t k = 1; k <= half; ++k) {
      std::size_t band = 0;
      for (float edge : kBandEdges) band += frequency > edge ? 1 : 0;
      if (binRuns_.empty() || binRuns_.back().band != band) binRuns_.push_back({band, k, k});
      binRuns_.back().end = k + 1;
      frequency += binWidth;
    }
  }
  for (const auto& spectrum : frames) {
    vector_magnitude_squared(spectrum->real.data(), spectrum->imag.data(), power_.data(), half + 1);
    std::array<float, kBands> sums{};
    for (const BinRun& run : binRuns_) {
      float sum = sums[run.band];
      for (std::size_t k = run.first; k < run.end; ++k) sum += power_[k];
      sums[run.band] = sum;
    }
    bands_.insert(bands_.end(), sums.begin(), sums.end());
  }
}

void BandEnergyAnalyser::AverageFrames(std::vector<float>& bands) const {
  const std::size_t groupSize = groupSize_;
  if (groupSize <= 1) return;
  const std::size_t frameCount = bands.size() / kBands;
  std::size_t write = 0;
  std::size_t counter = 0;
  float divisor = 1.0f;
  for (std::size_t frame = 0; frame < frameCount; ++frame) {
    const float* values = bands.data() + frame * kBands;
    float* target = bands.data() + write;
    if (counter == 0) {
      const std::size_t left = frameCount - frame;
      divisor = static_cast<float>(left <= groupSize ? left : groupSize);
      for (std::size_t b = 0; b < kBands; ++b) target[b] = values[b] / divisor;
    } else {
      for (std::size_t b = 0; b < kBands; ++b) target[b] += values[b] / divisor;
    }
    if (++counter == groupSize) {
      write += kBands;
      counter = 0;
    }
  }
  const std::size_t groups = (bands.size() + kBands * groupSize - 1) / (kBands * groupSize);
  bands.resize(groups * kBands);
}

const std::vector<float>& BandEnergyAnalyser::GetBands() {
  if (finished_) return bands_;
  finished_ = true;
  AverageFrames(bands_);
  const float square = static_cast<float>(size_ * size_);
  vector_divide(bands_.data(), bands_.data(), square, bands_.size());
  return bands_;
}

}  // namespace corvane::analysis
