#pragma once
// The voice audio source of the Vorn time stretch: speed and key change independently. It reads
// the sample at its own pace, forwards or backwards, through an inner audio cache source that
// only converts the sample's rate to the output rate, keeps the N most recent input frames in an
// analysis window centred on what is heard, and re-synthesises them hop by hop with a phase
// vocoder (analysis hop speed × H, synthesis hop H). Audio thread only after Prepare.

#include <cstdint>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/voice_audio_source.h"
#include "corvane/audio/signal/phase_vocoder.h"

namespace corvane::audio {

class VornAudioSource : public VoiceAudioSource {
 public:
  // Frame size and synthesis hop for an output rate (taken as an integer).
  struct Configuration {
    std::uint32_t size;
    std::uint32_t hop;
  };
  static Configuration ConfigurationFor(double outputSampleRate);

  VornAudioSource();

  // Chooses the configuration for the rate and re-makes the transform, the tables, the analysis
  // window and the hop buffer (it allocates); with a sample set, re-seeks to where playback was.
  void Prepare(std::uint64_t maxFrames, double outputSampleRate) override;
  void Render(const AudioBufferView& view) override;
  // The inner source's positions become 0.
  void SetSample(const std::shared_ptr<AudioCacheSample>& sample) override;
  const std::shared_ptr<AudioCacheSample>& GetSample() const override { return sample_; }
  void SetPosition(double seconds) override;
  double GetPosition() const override;
  void SetPitchRatio(double ratio) override { pitchRatio_ = ratio; }
  double GetPitchRatio() const override { return pitchRatio_; }
  // Limited to a magnitude of (N − 1) / H, the sign kept. The speed in effect follows at the next
  // hop (at once when it was 0).
  void SetSpeed(double speed) override;
  double GetSpeed() const override;
  void SetRateMode(int) override {}
  int GetRateMode() const override { return 0; }
  double GetPlaybackRate() const override { return speedInEffect_; }

  std::uint32_t GetFrameSize() const { return vocoder_.GetSize(); }
  std::uint32_t GetHop() const { return vocoder_.GetHop(); }
  double GetMaximumSpeed() const;
  const PhaseVocoder& GetVocoder() const { return vocoder_; }

 private:
  // Places the window's centre at output-rate frame x of sample time.
  void Seek(double x);
  void MakeHop();
  void ReadInner(std::uint64_t first, std::uint64_t count);

  std::shared_ptr<AudioCacheSample> sample_;
  AudioCacheSource inner_;
  double outputSampleRate_ = 0.0;
  double carry_ = 0.0;
  double position_ = 0.0;
  double seekTime_ = 0.0;
  std::int64_t hopIndex_ = -1;
  double pitchRatio_ = 1.0;
  double requestedSpeed_ = 1.0;
  double speedInEffect_ = 0.0;
  PhaseVocoder vocoder_;
  AudioBuffer window_;
  AudioBuffer hopBuffer_;
};

}  // namespace corvane::audio
