/*
 * Runs a voice's life around its implementation. Stop either asks the implementation to release,
 * which leaves it sounding until Render sees it finished, or ends it within the call. Where the
 * owner is told of an end, that comes before Finish, because Finish makes the implementation drop
 * the sample that the callback receives.
 */
#include "corvane/audio/sampler/voice.h"

#include "corvane/log/realtime_log.h"

namespace corvane::audio {

Voice::VoiceImpl::VoiceImpl() {
  for (const SampleDefinition::ParameterInfo& info : GetDefaultSampleDefinition().GetParameters())
    parameterValues.push_back(info.defaultValue);
}

Voice::Voice(std::int32_t id, std::unique_ptr<VoiceImpl> implementation)
    : id_(id), implementation_(std::move(implementation)) {}

void Voice::TellStopped(bool endedByItself) {
  if (stoppedCallback_) stoppedCallback_(implementation_->GetSample(), *this, endedByItself);
}

void Voice::Stop(StopMode mode, float velocity) {
  if (!implementation_ || !implementation_->GetSample()) return;
  held_ = false;
  bool endNow = mode == StopMode::IMMEDIATE;
  // An implementation that ignores note-offs skips the switch: RELEASE then only clears held_,
  // while IMMEDIATE still ends the voice below.
  if (!implementation_->IgnoresNoteOff() || mode == StopMode::FORCE_RELEASE) {
    switch (implementation_->GetState()) {
      case VoiceImpl::PLAYING:
        implementation_->Release(velocity);
        break;
      case VoiceImpl::END_WHILE_HELD:
        endNow = true;  // whatever the mode
        break;
      default:
        CORVANE_RT_LOG(WARNING, log::Audio)
            << "Trying to release voice when already stopped!!  Voice ID: " << id_;
        break;
    }
  }
  if (!endNow) return;
  // A voice cut off during its stop fade ends without a callback from here.
  if (!stopFade_.IsRunning()) TellStopped(false);
  Finish();
}

void Voice::Finish() {
  if (implementation_) implementation_->Stop();
  note_ = -1;
  held_ = false;
  stoppedNotified_ = false;
  stopFade_.Stop();
  stopFade_.SetCurrentGain(0.0);
}

void Voice::Render(AudioBufferView& view) {
  if (!implementation_) return;
  if (implementation_->GetState() != VoiceImpl::PLAYING) {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "You should avoid trying to pull audio from this Voice if it is not playing.  Voice ID: "
        << id_;
    view.Clear();
    return;
  }
  implementation_->Render(view);
  if (stopFade_.IsRunning()) {
    stopFade_.Apply(view, 0, view.GetNumFrames());
    // The fade has reached its end while the voice still plays: end it without telling again.
    if (!stopFade_.IsRunning() && implementation_->GetState() == VoiceImpl::PLAYING) Finish();
  }
  // Finish leaves this count alone, so it runs on until SetFramesRendered sets it again.
  framesRendered_ += static_cast<std::int64_t>(view.GetNumFrames());
  // The state is read again because the implementation may have finished during this block. The
  // notified flag has to be tested before Finish, which clears it.
  if (implementation_->GetState() == VoiceImpl::FINISHED) {
    if (!stoppedNotified_) TellStopped(true);
    Finish();
  }
}

void Voice::SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) {
  if (implementation_) implementation_->SetTempoMap(std::move(map));
}

double Voice::GetPlayedSeconds() const {
  if (!implementation_ || implementation_->GetState() == VoiceImpl::IDLE || sampleRate_ <= 0.0)
    return 0.0;
  // 88200 frames at 44100 Hz give 2 seconds.
  return static_cast<double>(framesRendered_) / sampleRate_;
}

}  // namespace corvane::audio
