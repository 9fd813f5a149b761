#pragma once
// Everything kept in memory about one decoded audio file: its audio and the values of its
// coloured waveform overview in chunk caches, the track's metadata, the analysed tempo map, and
// the file's name, sample rate and bit rate. One cache object stays in place for the application's
// life; a song is loaded by swapping a freshly decoded cache's contents into it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/audio/cache/chunk_cache.h"
#include "corvane/audio/cache/reader_gate.h"
#include "corvane/core/color.h"
#include "corvane/core/noncopyable.h"
#include "corvane/metadata/metadata_values.h"
#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class AudioCache : corvane::noncopyable {
 public:
  // How the overview values are laid out: one column of valuesPerColumn band values for every
  // columnFrames frames of audio, valuesPerChunk values in each overview chunk.
  struct OverviewLayout {
    std::uint64_t columnFrames = 0;
    std::uint64_t valuesPerColumn = 8;
    std::uint64_t valuesPerChunk = 0;
  };

  // What the analysis found beyond the overview: the tempo map (none until set). Message thread
  // only, like Swap, which exchanges it.
  class AnalysisData {
   public:
    void SetTempoMap(std::unique_ptr<musical_theory::TempoMap> tempoMap) {
      tempoMap_ = std::move(tempoMap);
    }
    const musical_theory::TempoMap* GetTempoMap() const { return tempoMap_.get(); }

   private:
    std::unique_ptr<musical_theory::TempoMap> tempoMap_;
  };

  // Told when the contents of the cache change (only Swap tells).
  class Listener {
   public:
    virtual ~Listener() = default;
    // flags: the parts that changed (7: all of them); the affected range of audio frames.
    virtual void OnAudioCacheChanged(std::uint64_t flags, std::uint64_t firstFrame,
                                     std::uint64_t endFrame) = 0;
  };

  // Every part of the cache: what Swap reports.
  static constexpr std::uint64_t kAllChanged = 7;

  using OverviewColourProvider = std::function<Color(const std::vector<float>& values)>;

  // name: the path decoded from (empty for an empty cache). The audio has 2 channels in chunks of
  // chunkFrames frames; the overview's layout follows from the sample rate and chunkFrames.
  AudioCache(std::string name, double sampleRate, std::uint64_t totalFrames, std::int32_t bitRate,
             std::uint64_t chunkFrames);
  ~AudioCache();

  // Any thread, the audio thread included; no lock.
  double GetSampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
  std::uint64_t GetLengthInFrames() const { return audio_.GetLengthInFrames(); }
  // Seconds; 0 when the sample rate is 0.
  double Duration() const;

  // Message thread.
  const std::string& GetName() const { return name_; }
  std::int32_t GetBitRate() const { return bitRate_.load(std::memory_order_acquire); }

  // The chunk caches stay the same objects for the cache's life (Swap exchanges what they hold),
  // so references to them may be kept while the cache lives.
  ChunkCache& GetAudioChunkCache() { return audio_; }
  const ChunkCache& GetAudioChunkCache() const { return audio_; }
  ChunkCache& GetOverviewChunkCache() { return overview_; }
  const ChunkCache& GetOverviewChunkCache() const { return overview_; }

  // The overview of the song held, read like the chunks: any thread, while Swap exchanges songs,
  // each answer wholly of one song.
  OverviewLayout GetOverviewLayout() const;
  // Number of overview values: 8 for every column of the audio's length.
  std::uint64_t GetOverviewLength() const;
  // The 8 values of the overview column at that time (times before 0 or past the end give the
  // last column); empty when that column has not been written.
  std::vector<float> GetOverviewBands(double seconds) const;
  // The provider's colour when one is set; else the band colour of 8 values lifted by 0.2 and
  // limited to 1; else magenta.
  Color GetOverviewColour(const std::vector<float>& values) const;
  void SetOverviewColourProvider(OverviewColourProvider provider) {
    colourProvider_ = std::move(provider);
  }

  // Any thread, under the metadata mutex.
  void SetMetadata(std::unique_ptr<metadata::MetadataValues> metadata);
  std::shared_ptr<const metadata::MetadataValues> GetMetadata() const;

  AnalysisData& GetAnalysisData() { return analysisData_; }
  const AnalysisData& GetAnalysisData() const { return analysisData_; }

  // Adding a present listener or removing an absent one changes nothing. Listeners are not owned.
  void AddListener(Listener* listener);
  void RemoveListener(Listener* listener);

  // Exchanges the contents (name, rate, bit rate, metadata, layout, analysis data, audio and
  // overview) with the other cache, then tells this cache's listeners and the other's. Listeners,
  // the colour provider and the mutex stay with their object. Readers of either cache's chunk
  // caches and overview may go on meanwhile. Message thread.
  void Swap(AudioCache& other);

  // Columns of n frames of audio: n / columnFrames rounded half up, at least 1 for n > 0.
  static std::uint64_t CountColumns(std::uint64_t frames, std::uint64_t columnFrames);
  static OverviewLayout MakeOverviewLayout(double sampleRate, std::uint64_t chunkFrames);

 private:
  std::string name_;
  std::atomic<double> sampleRate_;
  std::atomic<std::int32_t> bitRate_;
  // Owned; exchanged whole by Swap, which returns only once no reader can still be copying the
  // layout it gave away (the other cache may then go, and the layout with it).
  std::atomic<const OverviewLayout*> layout_;
  mutable ReaderGate layoutGate_;
  // Odd while Swap exchanges the contents: an overview reader that saw it change reads again.
  std::atomic<std::uint64_t> swaps_{0};
  AnalysisData analysisData_;
  std::shared_ptr<const metadata::MetadataValues> metadata_;
  ChunkCache audio_;
  ChunkCache overview_;
  std::vector<Listener*> listeners_;
  OverviewColourProvider colourProvider_;
  mutable std::mutex metadataMutex_;
};

}  // namespace corvane::audio
