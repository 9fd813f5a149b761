#include "corvane/audio/sampler/vorn_audio_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvane/platform/denormals.h"

namespace corvane::audio {

VornAudioSource::Configuration VornAudioSource::ConfigurationFor(double outputSampleRate) {
  if (!(outputSampleRate < 128000.0)) {
    return std::isnan(outputSampleRate) ? Configuration{4096, 256} : Configuration{16384, 1024};
  }
  const auto rate = outputSampleRate < 0.0 ? 0 : static_cast<std::int64_t>(outputSampleRate);
  if (rate <= 63999) return {4096, 256};
  return {8192, 512};
}

VornAudioSource::VornAudioSource() {
  inner_.SetSpeed(1.0);
  inner_.SetPitchRatio(1.0);
}

VornAudioSource::~VornAudioSource() {
  if (workers_ && job_) workers_->Unregister(*job_);
  if (start_) startSlot_->Release(start_);
}

double VornAudioSource::GetMaximumSpeed() const {
  return static_cast<double>(vocoder_.GetSize() - 1) / static_cast<double>(vocoder_.GetHop());
}

void VornAudioSource::Prepare(std::uint64_t /*maxFrames*/, double outputSampleRate) {
  const double oldRate = outputSampleRate_;
  outputSampleRate_ = outputSampleRate;
  const Configuration configuration = ConfigurationFor(outputSampleRate);
  CancelHop();
  // Every buffer is made anew, so nothing is held elsewhere.
  HoldEverythingHere();
  vocoder_.Configure(configuration.size, configuration.hop);
  inner_.Prepare(configuration.size, outputSampleRate);
  if (!workers_) {
    workers_ = HopWorkers::Share();
    job_ = std::make_unique<HopJob>();
  } else {
    workers_->Unregister(*job_);
  }
  job_->Allocate(configuration.size, configuration.hop, vocoder_.GetBins());
  workers_->Register(*job_);
  for (int i = 0; i < 2; ++i) {
    windows_[i].Allocate(2, configuration.size);
    hopBuffers_[i].Allocate(2, configuration.hop);
  }
  windowIndex_ = hopBufferIndex_ = 0;
  hopIndex_ = -1;
  // The window was made anew, so it must be filled again from where playback stands, whether
  // the rate changed or not.
  if (sample_) {
    if (oldRate != 0.0) {
      // Multiplied first, so that an unchanged rate gives the position back exactly.
      Seek(position_ * outputSampleRate / oldRate);
    } else {
      Seek(std::trunc(seekTime_ * outputSampleRate));
    }
  }
}

void VornAudioSource::SetSpreadingHops(bool on) {
  if (!on) CancelHop();
  spreadHops_ = on;
}

void VornAudioSource::SetUsingHopWorkers(bool on) {
  if (!on && onWorker_) CancelHop();
  useWorkers_ = on;
}

void VornAudioSource::SetSample(const std::shared_ptr<AudioCacheSample>& sample) {
  CancelHop();
  // The start read in place belongs to the sample that goes: what is read from it comes here.
  if (start_) {
    const auto bringHere = [](Home& home, AudioBuffer& to, const AudioBuffer& from) {
      if (home != Home::START) return;
      for (std::uint64_t c = 0; c < 2; ++c)
        std::memcpy(to.GetChannel(c), from.GetChannel(c), to.GetNumFrames() * sizeof(float));
      home = Home::HERE;
    };
    bringHere(windowHome_, Window(), start_->window);
    bringHere(nextWindowHome_, windows_[1 - windowIndex_], start_->window);
    bringHere(hopHome_, hopBuffers_[hopBufferIndex_], start_->output);
    bringHere(nextHopHome_, hopBuffers_[1 - hopBufferIndex_], start_->output);
  }
  if (stateHome_ == Home::START) PullState();
  LetGoOfStart();
  sample_ = sample;
  inner_.SetSample(sample);
}

void VornAudioSource::SetPosition(double seconds) {
  seekTime_ = seconds;
  Seek(std::trunc(seconds * outputSampleRate_));
}

double VornAudioSource::GetPosition() const {
  if (outputSampleRate_ == 0.0) return seekTime_;
  const double seconds = position_ / outputSampleRate_;
  return requestedSpeed_ < 0.0 ? 2.0 * seekTime_ - seconds : seconds;
}

void VornAudioSource::SetSpeed(double speed) {
  double magnitude = std::fabs(speed);
  if (std::isnan(magnitude)) magnitude = 0.0;
  magnitude = std::min(magnitude, GetMaximumSpeed());
  const bool backwards = speed < 0.0;
  requestedSpeed_ = backwards ? -magnitude : magnitude;
  if (next_.begun && requestedSpeed_ != next_.requestedSpeed) CancelHop();
  inner_.SetSpeed(backwards ? -1.0 : 1.0);
  if (speedInEffect_ == 0.0) speedInEffect_ = magnitude;
}

double VornAudioSource::GetSpeed() const {
  return requestedSpeed_ < 0.0 ? -speedInEffect_ : speedInEffect_;
}

void VornAudioSource::SetPitchRatio(double ratio) {
  pitchRatio_ = ratio;
  if (next_.begun && ratio != next_.pitchRatio) CancelHop();
}

void VornAudioSource::Seek(double x, bool backwards) {
  CancelHop();
  // The window is read again and the vocoder reset: nothing held elsewhere is needed.
  HoldEverythingHere();
  const std::uint32_t size = vocoder_.GetSize();
  position_ = x;
  const double sign = backwards ? -1.0 : 1.0;
  const double c = x - static_cast<double>(size / 2) * sign;
  const double first = std::floor(c);
  if (sample_ && outputSampleRate_ > 0.0) {
    // The inner source takes seconds and truncates them times the sample's rate: half a frame
    // off the whole frame wanted keeps that from rounding to its neighbour.
    const double rate = sample_->GetSampleRate();
    const double frame = std::trunc(first * rate / outputSampleRate_);
    inner_.SetPosition(rate > 0.0 ? (frame + (frame < 0.0 ? -0.5 : 0.5)) / rate : 0.0);
  }
  carry_ = c - first;
  vocoder_.Reset();
  hopIndex_ = -1;
  if (Window().GetNumFrames() == size) ReadInner(Window(), 0, size);
}

const float* VornAudioSource::WindowChannel(std::uint64_t channel) const {
  switch (windowHome_) {
    case Home::JOB:
      return job_->source.GetChannel(channel);
    case Home::START:
      return start_->window.GetChannel(channel);
    case Home::HERE:
      break;
  }
  return windows_[windowIndex_].GetChannel(channel);
}

const float* VornAudioSource::PlayedChannel(std::uint64_t channel) const {
  return hopHome_ == Home::START ? start_->output.GetChannel(channel)
                                 : hopBuffers_[hopBufferIndex_].GetChannel(channel);
}

void VornAudioSource::PullState() {
  if (stateHome_ == Home::JOB) {
    const HopState& state = job_->states[jobState_];
    vocoder_.ImportState(state.currentMap.data(), state.previousMap.data(), state.rotation.data(),
                         state.tails.data(), state.firstHop);
  } else if (stateHome_ == Home::START) {
    vocoder_.ImportState(start_->currentMap.data(), start_->previousMap.data(),
                         start_->rotation.data(), start_->tails.data(), false);
  }
  stateHome_ = Home::HERE;
  LetGoOfStart();
}

void VornAudioSource::HoldEverythingHere() {
  windowHome_ = nextWindowHome_ = hopHome_ = nextHopHome_ = stateHome_ = Home::HERE;
  LetGoOfStart();
}

void VornAudioSource::LetGoOfStart() {
  if (!start_ || windowHome_ == Home::START || nextWindowHome_ == Home::START ||
      hopHome_ == Home::START || nextHopHome_ == Home::START || stateHome_ == Home::START) {
    return;
  }
  startSlot_->Release(start_);
  start_ = nullptr;
  startSlot_ = nullptr;
}

void VornAudioSource::ReadInner(AudioBuffer& window, std::uint64_t first, std::uint64_t count) {
  float* channels[2] = {window.GetChannel(0) + first, window.GetChannel(1) + first};
  inner_.Render(AudioBufferView(channels, 2, count));
}

void VornAudioSource::PlanHop() {
  const std::uint32_t size = vocoder_.GetSize();
  const double hop = vocoder_.GetHop();
  next_.requestedSpeed = requestedSpeed_;
  next_.pitchRatio = pitchRatio_;
  next_.innerFrame = inner_.GetFramePosition();
  next_.innerReader = inner_.GetReaderPosition();
  const double speed = std::fabs(requestedSpeed_);
  next_.advance = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::floor(carry_) + std::floor(hop * speed)), size);
  const double step = hop * speed;
  next_.carry = carry_ - std::floor(carry_);
  next_.carry += step - std::floor(step);
  next_.speedInEffect = speed;
}

void VornAudioSource::BeginHop(bool ahead) {
  PullState();
  PlanHop();
  const std::uint32_t size = vocoder_.GetSize();
  const std::int64_t advance = next_.advance;
  // The N most recent input frames: the window moved on by advance frames, then the new ones.
  AudioBuffer& to = windows_[1 - windowIndex_];
  const auto kept = static_cast<std::uint64_t>(size - advance);
  for (std::uint64_t c = 0; c < 2; ++c)
    std::memcpy(to.GetChannel(c), WindowChannel(c) + advance, kept * sizeof(float));
  next_.piecesRead = 0;
  next_.readCost = ReadCost(advance);
  next_.pieces = ahead ? next_.readCost : 1;
  if (ahead) vocoder_.SaveState();
  next_.begun = true;
  if (!ahead) ReadPiece();
}

int VornAudioSource::ReadCost(std::int64_t advance) const {
  // Reading slower than the output rate, the inner source resamples every frame alike whatever
  // pieces it is asked for (its cut-off stays at its top), so such a read can come in pieces.
  const bool upsampled =
      sample_ && sample_->GetSampleRate() > 0.0 && sample_->GetSampleRate() < outputSampleRate_;
  if (!upsampled || advance <= kReadPiece) return 1;
  return static_cast<int>((advance + kReadPiece - 1) / kReadPiece);
}

void VornAudioSource::StepNextHop() {
  if (!IsHopRead()) {
    ReadPiece();
  } else if (!vocoder_.IsHopComplete()) {
    vocoder_.RunHopStep();
    ++stepsThisBlock_;
  }
}

void VornAudioSource::ReadPiece() {
  if (IsHopRead()) return;
  stepsThisBlock_ += next_.pieces == 1 ? next_.readCost : 1;
  const std::uint32_t size = vocoder_.GetSize();
  AudioBuffer& to = windows_[1 - windowIndex_];
  const std::int64_t advance = next_.advance;
  const std::int64_t first =
      next_.pieces == 1 ? 0 : std::min<std::int64_t>(advance, next_.piecesRead * kReadPiece);
  const std::int64_t count =
      next_.pieces == 1 ? advance : std::min<std::int64_t>(kReadPiece, advance - first);
  if (count > 0) {
    ReadInner(to, static_cast<std::uint64_t>(size - advance + first),
              static_cast<std::uint64_t>(count));
  }
  if (++next_.piecesRead < next_.pieces) return;
  AudioBuffer& output = hopBuffers_[1 - hopBufferIndex_];
  const float* window[2] = {to.GetChannel(0), to.GetChannel(1)};
  float* out[2] = {output.GetChannel(0), output.GetChannel(1)};
  vocoder_.BeginHop(window, out, next_.speedInEffect, advance, pitchRatio_);
}

void VornAudioSource::CommitHop() {
  while (!IsNextHopMade()) StepNextHop();
  startPlayed_ = startBegun_;
  startBegun_ = false;
  if (hopsWithoutWorkers_ > 0) --hopsWithoutWorkers_;
  windowIndex_ = 1 - windowIndex_;
  hopBufferIndex_ = 1 - hopBufferIndex_;
  windowHome_ = nextWindowHome_;
  hopHome_ = nextHopHome_;
  nextWindowHome_ = nextHopHome_ = Home::HERE;
  LetGoOfStart();
  carry_ = next_.carry;
  speedInEffect_ = next_.speedInEffect;
  hopIndex_ = 0;
  next_.begun = false;
}

bool VornAudioSource::CanPostHop() const {
  return useWorkers_ && job_ && hopsWithoutWorkers_ == 0 &&
         job_->state.load(std::memory_order_acquire) == HopJob::IDLE;
}

void VornAudioSource::PostHop() {
  PlanHop();
  HopJob& job = *job_;
  // The window and the state before the hop go to the worker where they are: a window held
  // here trades places with the job's source buffer, and a start is pinned for the job too.
  if (windowHome_ == Home::HERE) {
    std::swap(windows_[windowIndex_], job.source);
    windowHome_ = Home::JOB;
  }
  if (stateHome_ == Home::HERE) {
    HopState& state = job.states[0];
    vocoder_.ExportState(state.currentMap.data(), state.previousMap.data(), state.rotation.data(),
                         state.tails.data(), state.firstHop);
    stateHome_ = Home::JOB;
    jobState_ = 0;
  }
  for (std::uint64_t c = 0; c < 2; ++c) job.input[c] = WindowChannel(c);
  if (stateHome_ == Home::START) {
    job.inputState = {start_->currentMap.data(), start_->previousMap.data(),
                      start_->rotation.data(), start_->tails.data(), false};
    job.outputState = 0;
  } else {
    job.inputState = HopStateView::Of(job.states[jobState_]);
    job.outputState = 1 - jobState_;
  }
  if (windowHome_ == Home::START || stateHome_ == Home::START) {
    startSlot_->Pin(start_);
    job.pinnedSlot = startSlot_;
    job.pinnedStart = start_;
  }
  job.sample = sample_;
  job.outputSampleRate = outputSampleRate_;
  job.backwards = requestedSpeed_ < 0.0;
  job.innerFrame = next_.innerFrame;
  job.innerReader = next_.innerReader;
  job.advance = next_.advance;
  job.speed = next_.speedInEffect;
  job.pitch = pitchRatio_;
  job.floatControl = platform::GetFloatControl();
  workers_->Post(job);
  next_.begun = true;
  next_.pieces = 1;
  next_.piecesRead = 0;
  next_.readCost = 1;
  onWorker_ = true;
}

bool VornAudioSource::TakeWorkerHop() {
  HopJob& job = *job_;
  if (job.state.load(std::memory_order_acquire) != HopJob::DONE) return false;
  // The job's buffers and the next hop's trade places, and the state after the hop stays in the
  // job until a hop is made here: nothing is copied.
  std::swap(windows_[1 - windowIndex_], job.window);
  std::swap(hopBuffers_[1 - hopBufferIndex_], job.output);
  nextWindowHome_ = Home::HERE;
  stateHome_ = Home::JOB;
  jobState_ = job.outputState;
  inner_.RestoreReadPosition(job.innerFrame, job.innerReader);
  job.state.store(HopJob::IDLE, std::memory_order_release);
  onWorker_ = false;
  next_.piecesRead = next_.pieces;
  LetGoOfStart();
  backoff_ = kHopsWithoutWorkers;
  return true;
}

void VornAudioSource::DropWorkerHop() {
  // What the job was given stays readable: a worker only reads it.
  workers_->Drop(*job_);
  onWorker_ = false;
  next_.begun = false;
}

void VornAudioSource::ResolveWorkerHop() {
  if (TakeWorkerHop()) return;
  // Late: the hop is made here now, and the next few hops here alone, for longer each time the
  // workers are late again.
  DropWorkerHop();
  WorkersLate();
}

void VornAudioSource::WorkersLate() {
  hopsWithoutWorkers_ = backoff_;
  backoff_ = std::min(2 * backoff_, kMostHopsWithoutWorkers);
}

void VornAudioSource::CancelHop() {
  if (!next_.begun) return;
  if (onWorker_) {
    // Nothing of the worker's hop was made here.
    DropWorkerHop();
    return;
  }
  next_.begun = false;
  if (startBegun_) {
    startBegun_ = false;
    Seek(startFrame_, startBackwards_);
    return;
  }
  vocoder_.RestoreState();
  inner_.RestoreReadPosition(next_.innerFrame, next_.innerReader);
}

void VornAudioSource::SetStartPosition(double seconds) {
  StretchStartSlot* slot = sample_ ? sample_->GetStretchStarts() : nullptr;
  if (slot && spreadHops_) {
    const StretchStart* start = slot->Acquire();
    // Taken, it stays pinned until it is no longer read.
    if (start && StartFrom(seconds, *slot, *start)) return;
    slot->Release(start);
    slot->Request({seconds, requestedSpeed_, pitchRatio_});
  }
  SetPosition(seconds);
}

bool VornAudioSource::MakeStart(StretchStart& start) {
  const std::shared_ptr<AudioCache> cache = sample_ ? sample_->GetAudioCache() : nullptr;
  if (!cache || Window().GetNumFrames() == 0) return false;
  const ChunkCache& chunks = cache->GetAudioChunkCache();
  const std::uint64_t version = chunks.GetVersion();
  if (!chunks.IsComplete()) return false;
  const std::uint32_t size = vocoder_.GetSize();
  const std::uint32_t hop = vocoder_.GetHop();
  // The seek was made at SetPosition; this is the hop a first render makes.
  BeginHop(false);
  CommitHop();
  if (chunks.GetVersion() != version) return false;
  start.audioVersion = version;
  start.sampleRate = sample_->GetSampleRate();
  start.outputSampleRate = outputSampleRate_;
  start.size = size;
  start.hop = hop;
  start.seekFrame = std::trunc(seekTime_ * outputSampleRate_);
  start.backwards = requestedSpeed_ < 0.0;
  start.requestedSpeed = requestedSpeed_;
  start.pitchRatio = pitchRatio_;
  start.floatControl = platform::GetFloatModes();
  if (start.window.GetNumFrames() != size) start.window.Allocate(2, size);
  if (start.output.GetNumFrames() != hop) start.output.Allocate(2, hop);
  for (std::uint64_t c = 0; c < 2; ++c) {
    std::memcpy(start.window.GetChannel(c), WindowChannel(c), size * sizeof(float));
    std::memcpy(start.output.GetChannel(c), PlayedChannel(c), hop * sizeof(float));
  }
  PullState();
  start.currentMap.resize(vocoder_.GetBins());
  start.previousMap.resize(vocoder_.GetBins());
  start.rotation.resize(vocoder_.GetBins());
  start.tails.resize(2 * static_cast<std::size_t>(hop));
  bool firstHop = false;
  vocoder_.ExportState(start.currentMap.data(), start.previousMap.data(), start.rotation.data(),
                       start.tails.data(), firstHop);
  start.carry = carry_;
  start.speedInEffect = speedInEffect_;
  start.innerFrame = inner_.GetFramePosition();
  start.innerReader = inner_.GetReaderPosition();
  return true;
}

bool VornAudioSource::StartFrom(double seconds, StretchStartSlot& slot, const StretchStart& start) {
  const std::shared_ptr<AudioCache>& cache = sample_ ? sample_->GetAudioCache() : nullptr;
  const std::uint32_t size = vocoder_.GetSize();
  const std::uint32_t hop = vocoder_.GetHop();
  const double frame = std::trunc(seconds * outputSampleRate_);
  if (!cache || Window().GetNumFrames() != size || start.size != size || start.hop != hop ||
      start.window.GetNumFrames() != size || start.output.GetNumFrames() != hop ||
      start.currentMap.size() != vocoder_.GetBins() || start.tails.size() != 2u * hop ||
      start.outputSampleRate != outputSampleRate_ || start.sampleRate != sample_->GetSampleRate() ||
      start.seekFrame != frame || start.backwards != (requestedSpeed_ < 0.0) ||
      start.requestedSpeed != requestedSpeed_ || start.pitchRatio != pitchRatio_ ||
      start.floatControl != platform::GetFloatModes()) {
    return false;
  }
  const ChunkCache& chunks = cache->GetAudioChunkCache();
  if (chunks.GetVersion() != start.audioVersion || !chunks.IsComplete()) return false;
  CancelHop();
  // The window in play is not read again: the first hop is played before any other is made.
  HoldEverythingHere();
  seekTime_ = seconds;
  position_ = frame;
  // Nothing is copied: the first hop is played from the start, and its window and the state
  // after it are read there by the hop after it.
  startSlot_ = &slot;
  start_ = &start;
  nextWindowHome_ = Home::START;
  nextHopHome_ = Home::START;
  stateHome_ = Home::START;
  inner_.RestoreReadPosition(start.innerFrame, start.innerReader);
  // The first hop, made: it is played when due unless the speed or key changes before.
  next_.begun = true;
  next_.requestedSpeed = start.requestedSpeed;
  next_.pitchRatio = start.pitchRatio;
  next_.carry = start.carry;
  next_.speedInEffect = start.speedInEffect;
  next_.pieces = next_.piecesRead = 1;
  startBegun_ = true;
  startFrame_ = frame;
  startBackwards_ = start.backwards;
  hopIndex_ = -1;
  return true;
}

bool VornAudioSource::CanMakeHopsAhead() const {
  if (!spreadHops_ || !sample_ || hopIndex_ < 0) return false;
  const std::shared_ptr<AudioCache>& cache = sample_->GetAudioCache();
  // Audio still being decoded could read otherwise when the hop is due.
  return cache && cache->GetAudioChunkCache().IsComplete();
}

void VornAudioSource::SpreadNextHop(std::uint64_t frames) {
  // Every block carries the share of a hop's steps (the read's pieces, then the vocoder's) that
  // its frames are of a hop; what it did when a hop was due counts against its share, and the
  // rest goes to the next hop.
  const double hop = vocoder_.GetHop();
  const int readCost =
      next_.begun
          ? next_.readCost
          : ReadCost(static_cast<std::int64_t>(std::floor(hop * std::fabs(requestedSpeed_))));
  double budget = stepCredit_ + static_cast<double>(readCost + PhaseVocoder::kHopSteps) *
                                    static_cast<double>(frames) / hop;
  budget -= static_cast<double>(stepsThisBlock_);
  stepsThisBlock_ = 0;
  const bool startPlayed = startPlayed_;
  startPlayed_ = false;
  // A worker has the next hop. It is taken only when due, so that a change before then drops it
  // with nothing here to undo, and the worker has until then: one still not done is made here
  // when due.
  if (onWorker_) return;
  if (!next_.begun && CanMakeHopsAhead() && CanPostHop()) {
    // Posted in a block that played no hop's end, unless blocks are long: a block then does not
    // both take one hop and hand over the next. Nor in the block that began playing a start made
    // ahead, which carries the voice's note-on.
    if ((hopIndex_ < static_cast<std::int64_t>(frames) || startPlayed) &&
        2.0 * static_cast<double>(frames) <= hop) {
      return;
    }
    PostHop();
    return;
  }
  if (budget >= 1.0 && (next_.begun || CanMakeHopsAhead())) {
    if (!next_.begun) BeginHop(true);
    while (budget >= 1.0 && !IsNextHopMade()) {
      StepNextHop();
      budget -= static_cast<double>(stepsThisBlock_);
      stepsThisBlock_ = 0;
    }
  }
  // A fraction of a step waits for the next block; work beyond the share is not carried.
  stepCredit_ = std::clamp(budget, 0.0, 1.0);
}

void VornAudioSource::Render(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  const std::uint64_t channels = std::min<std::uint64_t>(view.GetNumChannels(), 2);
  if (Window().GetNumFrames() == 0) {
    AudioBufferView(view).Clear();
    return;
  }
  const auto hop = static_cast<std::int64_t>(vocoder_.GetHop());
  for (std::uint64_t done = 0; done < frames;) {
    if (hopIndex_ < 0 || hopIndex_ >= hop) {
      // Due: a worker's hop is taken if it is done, else made here.
      if (onWorker_) ResolveWorkerHop();
      if (!next_.begun) BeginHop(false);
      CommitHop();
      continue;
    }
    const auto count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(hop - hopIndex_), frames - done);
    for (std::uint64_t c = 0; c < channels; ++c)
      std::memcpy(view.GetChannel(c) + done, PlayedChannel(c) + hopIndex_, count * sizeof(float));
    hopIndex_ += static_cast<std::int64_t>(count);
    position_ += static_cast<double>(count) * speedInEffect_;
    done += count;
  }
  SpreadNextHop(frames);
}

}  // namespace corvane::audio
