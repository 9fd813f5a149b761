#include "corvane/engine/host_transport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#include "corvane/log/channels.h"
#include "corvane/log/log.h"
#include "corvane/model/host.h"

namespace corvane::quillfin::engine {
namespace {

// Introductions put off at once, far more than the one listener per loaded song there can be;
// only beyond this does putting one off allocate.
constexpr std::size_t kPendingReserve = 32;

bool Contains(const std::vector<HostTransport::Audio::Listener*>& list,
              const HostTransport::Audio::Listener* listener) {
  return std::find(list.begin(), list.end(), listener) != list.end();
}

}  // namespace

// ---- Audio ----

HostTransport::Audio::Audio(HostTransport& owner)
    : ThreadSegment(kHostTransportAudioQueue),
      owner_(&owner),
      reports_(owner.main_.GetQueue(), 2),
      hostBpm_(&reports_.Add(&Main::SetHostBpm, &owner.main_)),
      hostPlayState_(&reports_.Add(&Main::SetHostPlayState, &owner.main_)) {
  pendingListeners_.reserve(kPendingReserve);
  retrying_.reserve(kPendingReserve);
}

void HostTransport::Audio::Update(const juce::AudioPlayHead& playHead) {
  thread::ScopedTryLock lock(owner_->listenerFlag_);
  if (!lock) return;  // the next block sees the changes
  const juce::Optional<juce::AudioPlayHead::PositionInfo> info = playHead.getPosition();
  if (!info.hasValue()) return;
  const std::vector<Listener*>& listeners = owner_->listeners_;

  // A tempo the host leaves out, or one no song could follow (not finite, not positive), is not
  // taken: the last good tempo stays in force.
  if (const juce::Optional<double> bpm = info->getBpm()) {
    if (std::isfinite(*bpm) && *bpm > 0.0 && *bpm != lastBpm_) {
      lastBpm_ = *bpm;
      for (Listener* listener : listeners) listener->OnTempoChanged(lastBpm_);
      reports_.Post(*hostBpm_, lastBpm_);
    }
  }

  const bool playing = info->getIsPlaying();
  bool stopping = false;
  if (playing != lastPlaying_) {
    stopping = lastPlaying_;
    lastPlaying_ = playing;
    for (Listener* listener : listeners) listener->OnPlayStateChanged(playing);
    reports_.Post(*hostPlayState_, playing);
  }

  if (playing || stopping) {
    if (const juce::Optional<std::int64_t> samples = info->getTimeInSamples()) {
      if (*samples != lastTimeInSamples_) {
        lastTimeInSamples_ = *samples;
        for (Listener* listener : listeners) listener->OnPositionChanged(lastTimeInSamples_);
      }
    }
    if (const juce::Optional<double> seconds = info->getTimeInSeconds())
      owner_->playheadSeconds_.exchange(*seconds);
  }
  reports_.EndBlock();
}

void HostTransport::Audio::OnListenerAdded(Listener* listener) {
  thread::ScopedTryLock lock(owner_->listenerFlag_);
  if (!lock) {
    // One introduction a listener is enough, however often it was added meanwhile.
    if (!Contains(pendingListeners_, listener)) pendingListeners_.push_back(listener);
    return;
  }
  if (!Contains(owner_->listeners_, listener)) return;  // removed in the meantime
  if (lastBpm_ != 0.0) listener->OnTempoChanged(lastBpm_);
  if (lastPlaying_) listener->OnPlayStateChanged(true);
  if (lastTimeInSamples_ != 0) listener->OnPositionChanged(lastTimeInSamples_);
}

void HostTransport::Audio::RetryPendingListeners() {
  if (pendingListeners_.empty()) return;
  retrying_.swap(pendingListeners_);  // both keep their reservations: nothing allocates
  for (Listener* listener : retrying_) OnListenerAdded(listener);
  retrying_.clear();
}

// ---- Main ----

HostTransport::Main::Main(HostTransport& owner, model::Host& host)
    : ThreadSegment(kHostTransportMainQueue), owner_(&owner), host_(&host) {}

void HostTransport::Main::SetHostBpm(double bpm) { host_->hostBpm.Set(bpm, &callerId_); }

void HostTransport::Main::SetHostPlayState(bool playing) {
  host_->hostPlayState.Set(playing, &callerId_);
}

void HostTransport::Main::OnTimer() {
  Flush();
  const double seconds = owner_->GetPlayheadSeconds();
  if (host_->hostPlayheadPosition.Get() != seconds)
    host_->hostPlayheadPosition.Set(seconds, &callerId_);
}

// ---- the owner ----

HostTransport::HostTransport(model::Host& host) : main_(*this, host), audio_(*this) {}

HostTransport::~HostTransport() = default;

void HostTransport::AddListener(Audio::Listener* listener) {
  ListenerLock lock(*this);
  if (Contains(listeners_, listener)) {
    CORVANE_LOG(WARNING, log::Engine) << "Same listener can be added only once.";
    return;
  }
  listeners_.push_back(listener);
  audio_.Push(&Audio::OnListenerAdded, &audio_, listener);
}

void HostTransport::RemoveListener(Audio::Listener* listener) {
  ListenerLock lock(*this);
  if (!Contains(listeners_, listener)) {
    CORVANE_LOG(WARNING, log::Engine) << "Listener must be added before removal.";
    return;
  }
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void HostTransport::ProcessBlock(const juce::AudioPlayHead& playHead) {
  audio_.Flush();
  audio_.Update(playHead);
  audio_.RetryPendingListeners();
}

std::size_t HostTransport::GetListenerCount() const {
  // Read on the message thread, the list's only writer.
  return listeners_.size();
}

}  // namespace corvane::quillfin::engine
