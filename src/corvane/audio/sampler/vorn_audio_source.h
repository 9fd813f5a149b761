#pragma once
// The voice audio source of the Vorn time stretch: speed and key change independently. It reads
// the sample at its own pace, forwards or backwards, through an inner audio cache source that
// only converts the sample's rate to the output rate, keeps the N most recent input frames in an
// analysis window centred on what is heard, and re-synthesises them hop by hop with a phase
// vocoder (analysis hop speed × H, synthesis hop H). Audio thread only after Prepare.
//
// A hop costs far more than the frames between hops, so the next hop is made ahead, a step at a
// time over the blocks that play the current one, into a second window and hop buffer: every block
// then carries an even share. A change of speed or pitch ratio undoes the steps made (the hop is
// made again when due, with the new values), and hops are only made ahead from fully decoded
// audio, so the output is exactly what making each hop when due gives. While the process's hop
// workers keep up, the next hop is handed to one of them instead, and the audio thread only takes
// the finished hop back when it is due. One a worker has not finished when it is due is made here
// at once, and the next few hops are then made here alone, in steps.
// Nothing of a hop is copied on the audio thread: the window and the vocoder's state go to the
// worker and come back by trading buffers, and a start made ahead is read in place, pinned, until
// the hops after it no longer need it.

#include <cstdint>
#include <memory>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/audio_cache_source.h"
#include "corvane/audio/sampler/hop_workers.h"
#include "corvane/audio/sampler/stretch_start.h"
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
  // Message thread: a worker making its hop lets go first.
  ~VornAudioSource() override;

  // Chooses the configuration for the rate and re-makes the transform, the tables, the analysis
  // window and the hop buffer (it allocates); with a sample set, re-seeks to where playback was.
  void Prepare(std::uint64_t maxFrames, double outputSampleRate) override;
  void Render(const AudioBufferView& view) override;
  // The inner source's positions become 0.
  void SetSample(const std::shared_ptr<AudioCacheSample>& sample) override;
  const std::shared_ptr<AudioCacheSample>& GetSample() const override { return sample_; }
  void SetPosition(double seconds) override;
  double GetPosition() const override;
  void SetPitchRatio(double ratio) override;
  double GetPitchRatio() const override { return pitchRatio_; }
  // Limited to a magnitude of (N − 1) / H, the sign kept. The speed in effect follows at the next
  // hop (at once when it was 0).
  void SetSpeed(double speed) override;
  double GetSpeed() const override;
  void SetRateMode(int) override {}
  int GetRateMode() const override { return 0; }
  double GetPlaybackRate() const override { return speedInEffect_; }

  // Whether hops are made ahead in steps (the default) or each at once when due; the output is
  // the same either way.
  void SetSpreadingHops(bool on);
  bool IsSpreadingHops() const { return spreadHops_; }
  // Whether hops made ahead go to the hop workers first (the default); the output is the same
  // either way.
  void SetUsingHopWorkers(bool on);
  bool IsUsingHopWorkers() const { return useWorkers_; }
  // Steps of the next hop made so far: the read, then the vocoder's (0 while none is begun).
  int GetNextHopStepsDone() const {
    if (!next_.begun) return 0;
    return next_.piecesRead + (IsHopRead() ? vocoder_.GetHopStepsDone() : 0);
  }
  // The next hop is begun and complete: due, it only needs to be played.
  bool IsNextHopMade() const { return next_.begun && IsHopRead() && vocoder_.IsHopComplete(); }

  // A voice's start at a position: the sample's start made ahead when there is one for exactly
  // the present settings (speed and pitch ratio set before), else SetPosition, asking for one.
  void SetStartPosition(double seconds);
  // The settings a start at the last position set stands for.
  StretchStartKey GetStartKey() const { return {seekTime_, requestedSpeed_, pitchRatio_}; }
  // After SetPosition: makes the first hop and copies what the start leaves into start (it
  // allocates). False when the audio is not all decoded or changed meanwhile.
  bool MakeStart(StretchStart& start);
  // Takes a start made ahead (pinned by the caller) when it was made for this audio,
  // configuration, position, settings and floating-point modes, keeping the pin until it is no
  // longer read; false, changing nothing, otherwise.
  bool StartFrom(double seconds, StretchStartSlot& slot, const StretchStart& start);

  std::uint32_t GetFrameSize() const { return vocoder_.GetSize(); }
  std::uint32_t GetHop() const { return vocoder_.GetHop(); }
  double GetMaximumSpeed() const;
  const PhaseVocoder& GetVocoder() const { return vocoder_; }

 private:
  // Places the window's centre at output-rate frame x of sample time, the inner source reading
  // backwards or forwards.
  void Seek(double x, bool backwards);
  void Seek(double x) { Seek(x, requestedSpeed_ < 0.0); }
  // The next hop: the window moved on into the other window buffer, then (once the new frames
  // are read) the vocoder begun on it, into the other hop buffer. Made ahead, what it changes is
  // kept so that it can be undone, and a resampled read comes in pieces of similar cost to the
  // vocoder's steps; else the frames are read at once.
  void BeginHop(bool ahead);
  // What BeginHop sets of the next hop but its steps: its settings, the read position before it,
  // its advance and the carry and speed it leaves.
  void PlanHop();
  // Whether the job is free for the next hop, and the next hop handed to a worker through it.
  bool CanPostHop() const;
  void PostHop();
  // The worker's hop, once done, made the next hop (complete); false while it is not done.
  bool TakeWorkerHop();
  // The worker's hop given up: the next hop is no longer begun.
  void DropWorkerHop();
  // When the next hop is due: the worker's, if done, else given up.
  void ResolveWorkerHop();
  // A hop the workers were late with: the next few are made here alone.
  void WorkersLate();
  static constexpr std::int64_t kReadPiece = 64;
  // Reads the next piece of the hop's new frames; the vocoder's hop begins after the last.
  void ReadPiece();
  bool IsHopRead() const { return next_.piecesRead >= next_.pieces; }
  // Completes the hop begun and makes it the one played.
  void CommitHop();
  // Undoes the hop begun, if any: the vocoder's state and the inner source's read position.
  void CancelHop();
  // Makes ahead the steps of the next hop that a block of this many frames has room for.
  void SpreadNextHop(std::uint64_t frames);
  // Runs the next step of the hop begun: a piece of its read, or one of the vocoder's.
  void StepNextHop();
  // The read of advance frames counted in steps.
  int ReadCost(std::int64_t advance) const;
  bool CanMakeHopsAhead() const;
  void ReadInner(AudioBuffer& window, std::uint64_t first, std::uint64_t count);
  AudioBuffer& Window() { return windows_[windowIndex_]; }
  // Where the window in play and the hop played are, wherever they are held.
  const float* WindowChannel(std::uint64_t channel) const;
  const float* PlayedChannel(std::uint64_t channel) const;
  // The vocoder's state brought back into the vocoder from where it is held.
  void PullState();
  // The window and state held here again (a seek re-makes both), the start let go of.
  void HoldEverythingHere();
  // The start's pin given back once nothing held is read from it.
  void LetGoOfStart();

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
  // The window and hop buffer in play, and the other of each for the next hop.
  AudioBuffer windows_[2];
  AudioBuffer hopBuffers_[2];
  int windowIndex_ = 0;
  int hopBufferIndex_ = 0;

  // The hop begun: the settings it is made for, the carry and speed it leaves, the inner source's
  // read position before it, and how many of its steps (the read, then the vocoder's) are done.
  struct NextHop {
    bool begun = false;
    double requestedSpeed = 0.0;
    double pitchRatio = 0.0;
    double carry = 0.0;
    double speedInEffect = 0.0;
    std::int64_t innerFrame = 0;
    double innerReader = 0.0;
    std::int64_t advance = 0;
    int pieces = 1;
    int piecesRead = 0;
    int readCost = 1;
  };
  NextHop next_;
  // Steps run in the present block, and the fraction of a step the last block left.
  int stepsThisBlock_ = 0;
  double stepCredit_ = 0.0;
  // The hop begun is the first of a start made ahead: undone, the start seeks as it would have.
  bool startBegun_ = false;
  // The hop played since the last block began is a start made ahead.
  bool startPlayed_ = false;
  double startFrame_ = 0.0;
  bool startBackwards_ = false;
  bool spreadHops_ = true;
  // Where the window in play, the hop played, the next hop's window and frames (once made) and the
  // vocoder's state after the hop in play are held: here (the vocoder's own state), in the job
  // (its source buffer and states[jobState_], only read while a worker may hold the job), or in
  // the start made ahead that the voice began with, pinned while anything is read from it.
  enum class Home { HERE, JOB, START };
  Home windowHome_ = Home::HERE;
  Home nextWindowHome_ = Home::HERE;
  Home hopHome_ = Home::HERE;
  Home nextHopHome_ = Home::HERE;
  Home stateHome_ = Home::HERE;
  int jobState_ = 0;
  StretchStartSlot* startSlot_ = nullptr;
  const StretchStart* start_ = nullptr;
  // The hop workers' job for the next hop, and whether a worker is making the next hop.
  bool useWorkers_ = true;
  std::shared_ptr<HopWorkers> workers_;
  std::unique_ptr<HopJob> job_;
  bool onWorker_ = false;
  // After a hop the workers were late with, the hops made here alone before the next is posted:
  // a few at first, twice as many each time the workers are late again, up to a limit, and a few
  // again once a worker's hop is in time.
  static constexpr int kHopsWithoutWorkers = 4;
  static constexpr int kMostHopsWithoutWorkers = 64;
  int hopsWithoutWorkers_ = 0;
  int backoff_ = kHopsWithoutWorkers;
};

}  // namespace corvane::audio
