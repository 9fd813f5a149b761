#include "corvane/audio/cache/audio_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "corvane/analysis/overview_colour.h"
#include "corvane/log/log.h"

namespace corvane::audio {
namespace {

constexpr std::uint64_t kValuesPerColumn = 8;
constexpr std::uint64_t kAudioChannels = 2;

std::uint64_t ColumnFrames(double sampleRate) {
  if (sampleRate > 96000.0) return 2048;
  if (sampleRate > 48000.0) return 1024;
  if (sampleRate < 44100.0) return 256;
  return 512;  // 44100 to 48000 Hz, and a rate that is not a number
}

// The frame at a time, cut toward zero; times before 0 (and too large ones) give the largest
// frame, which the overview lookup takes as its last column.
std::uint64_t FrameAt(double seconds, double sampleRate) {
  const double frame = seconds * sampleRate;
  if (std::isnan(frame)) return 0;
  if (frame < 0.0 || frame >= 18446744073709551616.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frame);
}

}  // namespace

std::uint64_t AudioCache::CountColumns(std::uint64_t frames, std::uint64_t columnFrames) {
  if (frames == 0 || columnFrames == 0) return 0;
  const std::uint64_t half = columnFrames / 2;
  if (frames < half) return 1;
  return (frames - half) / columnFrames + 1;
}

AudioCache::OverviewLayout AudioCache::MakeOverviewLayout(double sampleRate,
                                                          std::uint64_t chunkFrames) {
  OverviewLayout layout;
  layout.columnFrames = ColumnFrames(sampleRate);
  layout.valuesPerColumn = kValuesPerColumn;
  layout.valuesPerChunk = kValuesPerColumn * CountColumns(chunkFrames, layout.columnFrames);
  return layout;
}

AudioCache::AudioCache(std::string name, double sampleRate, std::uint64_t totalFrames,
                       std::int32_t bitRate, std::uint64_t chunkFrames)
    : name_(std::move(name)),
      sampleRate_(sampleRate),
      bitRate_(bitRate),
      layout_(new OverviewLayout(MakeOverviewLayout(sampleRate, chunkFrames))),
      audio_(chunkFrames, totalFrames, kAudioChannels),
      overview_(GetOverviewLayout().valuesPerChunk,
                kValuesPerColumn * CountColumns(totalFrames, GetOverviewLayout().columnFrames), 1) {
}

AudioCache::~AudioCache() { delete layout_.load(std::memory_order_seq_cst); }

AudioCache::OverviewLayout AudioCache::GetOverviewLayout() const {
  const ReaderGate::Pass pass(layoutGate_);
  return *layout_.load(std::memory_order_seq_cst);
}

double AudioCache::Duration() const {
  const double rate = GetSampleRate();
  if (rate == 0.0) return 0.0;
  return static_cast<double>(GetLengthInFrames()) / rate;
}

// The overview chunk cache holds 8 values for every column of the audio, fixed with the song: its
// length is the overview's, and it is exchanged with the song as one.
std::uint64_t AudioCache::GetOverviewLength() const { return overview_.GetLengthInFrames(); }

std::vector<float> AudioCache::GetOverviewBands(double seconds) const {
  AudioBuffer column(1, kValuesPerColumn);
  for (;;) {
    // Rate, layout and values must come from one song: read again when a swap went between.
    const std::uint64_t swaps = swaps_.load(std::memory_order_seq_cst);
    if (swaps % 2 == 0) {
      const std::uint64_t frame = FrameAt(seconds, GetSampleRate());
      const std::uint64_t index = analysis::OverviewOffset(frame, GetOverviewLayout().columnFrames,
                                                           kValuesPerColumn, GetOverviewLength());
      AudioBufferView view(column);
      const bool read = overview_.Read(index, view) == kValuesPerColumn;
      if (swaps_.load(std::memory_order_seq_cst) == swaps) {
        if (!read) return {};
        return std::vector<float>(column.GetChannel(0), column.GetChannel(0) + kValuesPerColumn);
      }
    }
    std::this_thread::yield();
  }
}

Color AudioCache::GetOverviewColour(const std::vector<float>& values) const {
  if (colourProvider_) return colourProvider_(values);
  Color colour;  // magenta
  if (values.size() != kValuesPerColumn) return colour;
  const analysis::BandColour bands = analysis::BandEnergiesToColour(values.data());
  colour.red = std::min(1.0f, bands.red + 0.2f);
  colour.green = std::min(1.0f, bands.green + 0.2f);
  colour.blue = std::min(1.0f, bands.blue + 0.2f);
  colour.alpha = 1.0;
  return colour;
}

void AudioCache::SetMetadata(std::unique_ptr<metadata::MetadataValues> metadata) {
  std::shared_ptr<const metadata::MetadataValues> incoming(std::move(metadata));
  {
    const std::lock_guard<std::mutex> lock(metadataMutex_);
    metadata_.swap(incoming);
  }
  // The previous record goes here, outside the lock.
}

std::shared_ptr<const metadata::MetadataValues> AudioCache::GetMetadata() const {
  const std::lock_guard<std::mutex> lock(metadataMutex_);
  return metadata_;
}

void AudioCache::AddListener(Listener* listener) {
  if (listener == nullptr) return;
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void AudioCache::RemoveListener(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AudioCache::Swap(AudioCache& other) {
  if (&other == this) {
    CORVANE_LOG(WARNING, log::Audio)
        << "Attempted to swap audio cache '" << name_ << "' with itself, swap aborted.";
    return;
  }
  swaps_.fetch_add(1, std::memory_order_seq_cst);
  other.swaps_.fetch_add(1, std::memory_order_seq_cst);
  name_.swap(other.name_);
  sampleRate_.store(other.sampleRate_.exchange(GetSampleRate()));
  bitRate_.store(other.bitRate_.exchange(GetBitRate()));
  {
    // Both records change hands: both mutexes, so neither cache's readers see a half-swap.
    std::scoped_lock lock(metadataMutex_, other.metadataMutex_);
    metadata_.swap(other.metadata_);
  }
  layout_.store(other.layout_.exchange(layout_.load(std::memory_order_seq_cst)),
                std::memory_order_seq_cst);
  layoutGate_.WaitForReaders();
  other.layoutGate_.WaitForReaders();
  std::swap(analysisData_, other.analysisData_);
  audio_.Swap(other.audio_);
  overview_.Swap(other.overview_);
  other.swaps_.fetch_add(1, std::memory_order_seq_cst);
  swaps_.fetch_add(1, std::memory_order_seq_cst);

  // Copies, so that a listener may remove itself when told.
  const std::vector<Listener*> mine = listeners_;
  const std::vector<Listener*> theirs = other.listeners_;
  for (Listener* listener : mine)
    listener->OnAudioCacheChanged(kAllChanged, 0, GetLengthInFrames());
  for (Listener* listener : theirs)
    listener->OnAudioCacheChanged(kAllChanged, 0, other.GetLengthInFrames());
}

}  // namespace corvane::audio
