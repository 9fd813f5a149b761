#pragma once
// The voice audio source that plays a sample from its audio cache by resampling: forwards or
// backwards at any rate (the sample's rate over the output rate, times speed and pitch ratio),
// with an optional loop whose last frames are crossfaded into the audio before its start. At a
// rate of exactly ±1 it reads the frames directly. Audio thread only after Prepare.

#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/voice_audio_source.h"

namespace corvane::audio {

class AudioCacheSource : public VoiceAudioSource {
 public:
  enum CrossfadeType : int { EQUAL_POWER = 0, LINEAR = 1 };
  // Frames of the reader's input block: a chunk's span plus the kernel's margins fits in it.
  static constexpr std::uint64_t kInputBlockFrames = 1024;
  // Steps beyond this read at it.
  static constexpr double kMaximumStep = 100.0;

  AudioCacheSource();

  void Prepare(std::uint64_t maxFrames, double outputSampleRate) override;
  void Render(const AudioBufferView& view) override;
  // Position and reader position become 0.
  void SetSample(const std::shared_ptr<AudioCacheSample>& sample) override;
  const std::shared_ptr<AudioCacheSample>& GetSample() const override { return sample_; }
  void SetPosition(double seconds) override;
  double GetPosition() const override;
  void SetPitchRatio(double ratio) override { pitchRatio_ = ratio; }
  double GetPitchRatio() const override { return pitchRatio_; }
  void SetSpeed(double speed) override;
  double GetSpeed() const override { return speed_; }
  double GetPreviousSpeed() const { return previousSpeed_; }
  // Stored and answered; rendering reads at one rate for the whole block whatever the mode.
  void SetRateMode(int mode) override { rateMode_ = mode; }
  int GetRateMode() const override { return rateMode_; }
  double GetPlaybackRate() const override;

  // The loop [start, end) in sample frames, active when end − start > 0; −1 for none.
  void SetLoop(std::int64_t start, std::int64_t end);
  std::int64_t GetLoopStart() const { return loopStart_; }
  std::int64_t GetLoopEnd() const { return loopEnd_; }
  bool IsLoopActive() const { return loopEnd_ - loopStart_ > 0; }
  // The last `length` frames before the loop end fade into the frames before the loop start.
  void SetCrossfade(std::int64_t length, int type);
  std::int64_t GetCrossfadeLength() const { return crossfadeLength_; }
  int GetCrossfadeType() const { return crossfadeType_; }
  // The voice is released: inside the crossfade zone the loop wraps once more and then ends;
  // elsewhere it ends at once, so playing goes on past the loop end.
  void ReleaseLoop();
  bool IsLoopReleasePending() const { return loopRelease_; }
  // The loop changed: a release pending inside the old crossfade no longer applies.
  void CancelLoopRelease() { loopRelease_ = false; }

  // The next frame to read (going backwards, the frames read are position − 1, position − 2, …),
  // and the resampling reader's fractional position.
  std::int64_t GetFramePosition() const { return position_; }
  double GetReaderPosition() const { return reader_.position; }
  // Puts both back as they were read, undoing the reads made since.
  void RestoreReadPosition(std::int64_t framePosition, double readerPosition) {
    position_ = framePosition;
    reader_.position = readerPosition;
    reader_.lapped = false;
  }

  // Reads the view's frames through the loop from frame start, backwards when reverse (the view
  // then holds start − 1, start − 2, …), and answers the position after them.
  std::int64_t ReadLooped(const AudioBufferView& view, std::int64_t start, bool reverse);

 private:
  // Resamples from the sample through the loop; keeps its own fractional position.
  struct Reader {
    double position = 0.0;
    // The position wrapped into the loop: while the kernel still reaches back over the wrap, the
    // input is read one loop length on, through the loop's end.
    bool lapped = false;
    std::vector<double> positions;  // one per output frame of a chunk, into the input block
    AudioBuffer input{2, kInputBlockFrames};
  };

  // Renders up to the prepared number of frames.
  void RenderPiece(const AudioBufferView& view, double step);
  // Resamples the view's frames, or fewer: the chunk ends where the position wraps into the
  // loop. Answers the frames rendered, at least one.
  std::uint64_t ReadChunk(const AudioBufferView& view, double step);
  // A reader position at or past the loop's far end in the playing direction goes back into the
  // loop; answers whether it did.
  bool WrapIntoLoop(double& p, double step) const;
  // The wrap just made was the last of a released loop: the loop ends.
  void EndLoopIfReleased();
  // The reader's position wrapped into the loop.
  void Wrapped();
  // ReadLooped; a wrap ends a released loop only when releaseAtWrap.
  std::int64_t ReadThroughLoop(const AudioBufferView& view, std::int64_t start, bool reverse,
                               bool releaseAtWrap);
  // Copies the sample's frames [first, first + view frames) into the view, zeros where there is
  // no audio; a range whose audio is not all decoded yet reads as silence.
  void ReadFrames(const AudioBufferView& view, std::int64_t first) const;
  std::int64_t SampleLength() const;

  std::shared_ptr<AudioCacheSample> sample_;
  double outputSampleRate_ = 0.0;
  std::uint64_t maxFrames_ = 0;
  std::int64_t position_ = 0;
  double speed_ = 1.0;
  double previousSpeed_ = 1.0;
  int rateMode_ = 0;
  double pitchRatio_ = 1.0;
  std::int64_t loopStart_ = -1;
  std::int64_t loopEnd_ = -1;
  std::int64_t crossfadeLength_ = 0;
  int crossfadeType_ = EQUAL_POWER;
  bool loopRelease_ = false;
  AudioBuffer crossfade_;
  Reader reader_;
};

}  // namespace corvane::audio
