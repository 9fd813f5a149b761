/*
 * Plays one cached sample per voice through either a resampler or a time stretch, whichever
 * activeSource_ points to. Start and StartAt hand the sample's stored values to SetParameter one
 * by one, which passes them on to the source, envelope and fades, and then seek. Render cuts a
 * block at tempo markers in RenderBlock and at glide steps in RenderGliding; RenderChunk reads the
 * source for each piece and applies the levels. The sources, playhead_, speedInEffect_ and the
 * tempo sync must agree, so seeks, speed changes and source changes go through the methods here.
 * Prepare has to supply the sample rate before rendering.
 */
#include "corvane/audio/sampler/standard_voice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "corvane/audio/frame_limits.h"
#include "corvane/audio/signal/signal_processor.h"
#include "corvane/log/realtime_log.h"

namespace corvane::audio {
namespace {

using Parameter = StandardSampleDefinition::Parameter;

// Release ratios: exponential from this length on, nearly linear (ratio 100) at the minimum.
constexpr double kExponentialReleaseMs = 100.0;
constexpr double kExponentialRatio = 0.0001;
constexpr double kLinearRatio = 100.0;
constexpr double kSmallestRatio = AdsrEnvelope::kSmallestRatio;
// Equals a pitch ratio of 2^10 = 1024 upwards and 1/1024 downwards.
constexpr double kMaxSemitones = 120.0;
// Frame counts worked out from seconds are whole numbers give or take rounding: a fade due at
// frame 56 must not begin at 55 because the seconds came out as 55.9999999.
constexpr double kFrameTolerance = 1e-6;

// trunc(x) as an int; values beyond its range (and NaN) give one that no case handles.
int TruncInt(double x) {
  // Written as a negated range test so that NaN, for which every comparison is false, is caught
  // too; converting such a value to int is undefined.
  if (!(x > -2147483648.0 && x < 2147483648.0)) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

// The current gain has to return to 1 as well, because StartEndFade begins at it: a 0 left from
// the last note would silence the next note's ending.
void ResetRamp(GainRamp& ramp) {
  ramp.Stop();
  ramp.SetEndGain(1.0);
  ramp.SetCurrentGain(1.0);
}

// Multiplies frame i of every channel by gain in double precision.
void ScaleFrame(const AudioBufferView& view, std::uint64_t i, double gain) {
  if (gain == 1.0) return;
  for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
    float& sample = view.GetChannel(c)[i];
    sample = static_cast<float>(static_cast<double>(sample) * gain);
  }
}

}  // namespace

StandardVoice::StandardVoice() {
  // The defaults as the definition's single-precision values.
  for (double& value : parameterValues) value = static_cast<double>(static_cast<float>(value));
}

// Clearing reports to the voice's listener and possibly to the sample's, so both must still exist
// or be unset by then.
StandardVoice::~StandardVoice() { ClearSample(); }

// Only PLAYING blocks a start; a voice that has ended or finished can be started again without
// Stop. A null sample fails the cast and is refused.
bool StandardVoice::CanStart(const std::shared_ptr<Sample>& sample) const {
  if (state_ == PLAYING) {
    CORVANE_RT_LOG(ERROR, log::Engine)
        << "You are already playing Voice " << voiceId
        << ". Be sure to stop a Voice before trying to use it again.";
    return false;
  }
  if (!dynamic_cast<AudioCacheSample*>(sample.get())) {
    CORVANE_RT_LOG(ERROR, log::Engine) << "Valid AudioCacheSample required to play a note.";
    return false;
  }
  return true;
}

void StandardVoice::Start(const std::shared_ptr<Sample>& sample, int note, double velocity) {
  if (!CanStart(sample)) return;
  AssignSample(std::static_pointer_cast<AudioCacheSample>(sample), note, velocity);
  // Comes after the assignment, which supplies the start position, the direction and the source to
  // seek in.
  SeekTo(startPosition_, false);
  // Set after the parameters, because ADSR_ON may have put the envelope into its holding stage at
  // full level.
  envelope_.level = 0.0;
  envelope_.releaseAfterAttack = ignoreNoteOff_ && hasRelease_;
  envelope_.stage = Envelope::ATTACK;
  envelopeKind_ = ADSR;
  ResetRamp(endRamp_);
  // ReportLastPlayingVoice reads state_, so the state has to change before that call.
  state_ = PLAYING;
  SetParameter(Parameter::SAMPLE_ID, static_cast<double>(sample->id));
  ReportLastPlayingVoice();
}

// Plays for a fixed time: the level comes from timedFade_ instead of the envelope, at full
// velocity, and the offsets say how much of the note has already passed.
void StandardVoice::StartAt(const std::shared_ptr<Sample>& sample, int note,
                            std::int64_t /*ignored*/, std::int64_t durationFrames,
                            std::int64_t offsetTicks, std::int64_t offsetFrames) {
  if (!CanStart(sample)) return;
  AssignSample(std::static_pointer_cast<AudioCacheSample>(sample), note, 1.0);
  // Avoids a division by zero while no sample rate has been set.
  const double rate = sampleRate_ > 0.0 ? sampleRate_ : 1.0;
  timedFade_.duration = static_cast<double>(durationFrames) / rate;
  // The position left from an earlier note may lie beyond a shorter new duration, so it is brought
  // into range before the first Update.
  timedFade_.position = std::min(timedFade_.position, timedFade_.duration);
  timedFade_.Update();
  timedFade_.position = std::min(timedFade_.duration, static_cast<double>(offsetFrames) / rate);
  timedFade_.Update();
  envelopeKind_ = TIMED_FADE;
  // The offsets count output time, so speed scales them: at speed 2, 48000 frames at 48 kHz lie 2
  // s into the sample.
  SeekTo(GetPositionForOffset(speedParameter_ * static_cast<double>(offsetTicks),
                              speedParameter_ * static_cast<double>(offsetFrames)),
         false);
  ResetRamps();
  // Joining a note already under way: fade in against the click.
  if (offsetFrames != 0) startRamp_.StartByDuration(kRampSeconds, 0.0, 1.0);
  state_ = PLAYING;
  SetParameter(Parameter::SAMPLE_ID, static_cast<double>(sample->id));
  ReportLastPlayingVoice();
}

void StandardVoice::AssignSample(const std::shared_ptr<AudioCacheSample>& sample, int note,
                                 double velocity) {
  // A start seeks once its settings are in: a source chosen meanwhile takes no position.
  assigning_ = true;
  sample_ = sample;
  cacheSample_ = sample;
  // The source needs the sample before the parameters are set, because the loop cases in
  // SetParameter are skipped while the resampler has none.
  activeSource_->SetSample(sample);
  note_ = note;
  // The level follows the square of the velocity: 0.5 with a divisor of 1 gives 0.25. A divisor of
  // 0 or less turns velocity off.
  velocityGain_ = sample->velocityDivisor > 0.0
                      ? static_cast<float>(LimitGain(velocity * velocity / sample->velocityDivisor))
                      : 1.0f;
  tempoSync_.SetTempoMap(sample->GetTempoMap());
  const std::vector<SampleDefinition::ParameterInfo>& own = sample->GetDefinition().GetParameters();
  const std::vector<SampleDefinition::ParameterInfo>& standard =
      GetDefaultSampleDefinition().GetParameters();
  // The kind comes from the sample's own definition, then from the standard one. The order of the
  // indices affects the result, since some cases read what others have set, such as ATTACK the
  // minimum attack.
  for (std::uint32_t i = 0; i < parameterValues.size(); ++i) {
    const SampleDefinition::ParameterKind kind =
        i < own.size() ? own[i].kind
                       : (i < standard.size() ? standard[i].kind
                                              : SampleDefinition::ParameterKind::SAMPLE_ONLY);
    // A parameter that belongs to the voice alone keeps its present value from one sample to the
    // next.
    if (kind == SampleDefinition::ParameterKind::VOICE_ONLY) continue;
    SetParameter(i, i < sample->values.size() ? sample->values[i] : 0.0);
  }
  assigning_ = false;
}

void StandardVoice::Release(double /*velocity*/) {
  if (state_ == IDLE || state_ == FINISHED) {
    CORVANE_RT_LOG(ERROR, log::Engine)
        << "The Voice " << voiceId
        << " has already been stopped.  Don't try and release Voices that have already stopped!";
    return;
  }
  // A voice that ended while held has nothing left to release, and a second release must not start
  // the stage again.
  if (state_ != PLAYING || envelope_.stage == Envelope::RELEASE) return;
  resamplingSource_.ReleaseLoop();
  // The IDLE stage holds full level for samples that ignore note-offs, so such a voice plays on to
  // its end.
  if (envelope_.stage != Envelope::IDLE && envelope_.stage != Envelope::FINISHED)
    envelope_.stage = Envelope::RELEASE;
}

void StandardVoice::Stop() {
  if (state_ == IDLE) {
    CORVANE_RT_LOG(ERROR, log::Engine)
        << "The Voice " << voiceId
        << " has already been stopped.  Don't try and stop Voices that have already stopped!";
    return;
  }
  ClearSample();
}

// The state changes and is reported while sample_ is still set, since ReportLastPlayingVoice
// writes into the sample. After that all references to the sample go, the active source's
// included.
void StandardVoice::ClearSample() {
  state_ = IDLE;
  SetParameter(Parameter::SAMPLE_ID, -1.0);
  ReportLastPlayingVoice();
  sample_.reset();
  cacheSample_.reset();
  tempoSync_.SetTempoMap(nullptr);
  activeSource_->SetSample(nullptr);
  ResetRamps();
  playhead_ = 0.0;
  glideOffset_ = glideStart_ = glideEnd_ = 0.0;
  glideFramesDone_ = glideTotalFrames_ = 0;
  framesToGlideStep_ = 0.0;
  gain_ = 1.0f;
  // Tells only the listener; the stored GAIN entry in parameterValues stays as it was.
  Report(Parameter::GAIN, 1.0);
}

// Unlike Stop, this may be called on an idle voice without logging an error.
void StandardVoice::Reset() {
  startRamp_.Stop();
  endRamp_.Stop();
  ClearSample();
}

void StandardVoice::ResetRamps() {
  ResetRamp(startRamp_);
  ResetRamp(endRamp_);
}

void StandardVoice::Report(std::uint32_t index, double value) {
  if (listener) listener->OnParameterChanged(voiceId, index, value);
}

// Only the voice that made the latest entry may clear it. If voice 2 starts, then voice 5, the end
// of voice 2 leaves 5 in place, and the end of voice 5 sets -1.
void StandardVoice::ReportLastPlayingVoice() {
  if (!sample_ || sample_->values.size() < Parameter::NUM_STANDARD_PARAMETERS) return;
  double& last = sample_->values[Parameter::LAST_PLAYING_VOICE_ID];
  double value = 0.0;
  if (state_ == PLAYING) {
    value = static_cast<double>(voiceId);
  } else if (last == static_cast<double>(voiceId)) {
    value = -1.0;
  } else {
    return;
  }
  last = value;
  if (sample_->listener)
    sample_->listener->OnParameterChanged(sample_->id, Parameter::LAST_PLAYING_VOICE_ID, value);
}

void StandardVoice::SetParameter(std::uint32_t index, double value) {
  if (index >= parameterValues.size()) {
    CORVANE_RT_LOG(ERROR, log::Engine)
        << "Invalid parameter index " << index << " or you forgot to setup the Voice " << voiceId
        << " to accept the correct number of parameters.";
    return;
  }
  // The value is stored and later reported as given; limits apply only to the working fields set
  // below.
  parameterValues[index] = value;
  // Null while the time stretch is active, in which case the loop positions and the crossfade
  // length are stored and reported but not passed on.
  const std::shared_ptr<AudioCacheSample>& looped = resamplingSource_.GetSample();
  switch (index) {
    // A new minimum does not change the envelope by itself; it counts the next time an attack is
    // set.
    case Parameter::MINIMUM_ATTACK:
      minimumAttack_ = value;
      break;
    case Parameter::MINIMUM_RELEASE:
      minimumRelease_ = value;
      break;
    case Parameter::START_POSITION:
      startPosition_ = LimitSeconds(value);
      reverse_ = startPosition_ > endPosition_;
      UpdateSourceSpeed();
      break;
    case Parameter::END_POSITION:
      SetEnd(LimitSeconds(value));
      break;
    case Parameter::SEEK_POSITION:
      SeekTo(LimitSeconds(value), true);
      break;
    case Parameter::PITCH_SEMITONE_OFFSET:
      semitoneOffset_ = static_cast<float>(value);
      UpdatePitch();
      break;
    case Parameter::PLAYBACK_SPEED:
      SetSpeed(value);
      break;
    case Parameter::PITCH_SHIFTING_METHOD:
      SetPitchShiftingMethod(TruncInt(value));
      break;
    case Parameter::LOOP_START_POSITION:
      if (looped) {
        // Converts seconds to frames at the sample's own rate, not the output's: 1.5 s at 44100 Hz
        // is frame 66150.
        resamplingSource_.SetLoop(TruncateFrames(value * looped->GetSampleRate()),
                                  resamplingSource_.GetLoopEnd());
        resamplingSource_.CancelLoopRelease();
      }
      break;
    case Parameter::LOOP_END_POSITION:
      if (looped) {
        resamplingSource_.SetLoop(resamplingSource_.GetLoopStart(),
                                  TruncateFrames(value * looped->GetSampleRate()));
        resamplingSource_.CancelLoopRelease();
      }
      break;
    case Parameter::LOOP_CROSSFADE:
      if (looped) {
        resamplingSource_.SetCrossfade(TruncateFrames(value * looped->GetSampleRate()),
                                       resamplingSource_.GetCrossfadeType());
      }
      break;
    case Parameter::LOOP_CROSSFADE_TYPE:
      resamplingSource_.SetCrossfade(resamplingSource_.GetCrossfadeLength(), TruncInt(value));
      break;
    case Parameter::ATTACK:
      envelope_.SetAttack(std::max(value, minimumAttack_));
      break;
    case Parameter::DECAY:
      envelope_.SetDecay(value);
      break;
    case Parameter::SUSTAIN:
      envelope_.SetSustain(LimitGain(value));
      break;
    case Parameter::RELEASE:
      SetRelease(value);
      break;
    case Parameter::ADSR_ON:
      SetAdsrOn(value > 0.5);
      break;
    case Parameter::FADE_IN:
      timedFade_.fadeIn = value;
      timedFade_.Update();
      break;
    case Parameter::FADE_OUT:
      timedFade_.fadeOut = value;
      timedFade_.Update();
      break;
    case Parameter::GAIN:
      gain_ = static_cast<float>(LimitGain(value));
      break;
    case Parameter::REVERSE:  // the direction follows the start and end positions
      break;
    case Parameter::IGNORE_NOTE_OFF:
      ignoreNoteOff_ = value > 0.5;
      break;
    case Parameter::PLAYHEAD_POSITION:
    case Parameter::SAMPLE_ID:
    case Parameter::LAST_PLAYING_VOICE_ID:
      break;
    default: {
      // Only a derived definition has further parameters; those it reports are stored only.
      const std::vector<SampleDefinition::ParameterInfo>* infos =
          sample_ ? &sample_->GetDefinition().GetParameters() : nullptr;
      const bool reported = infos && index < infos->size() &&
                            (*infos)[index].kind == SampleDefinition::ParameterKind::REPORTED;
      if (!reported) {
        CORVANE_RT_LOG(ERROR, log::Engine)
            << "Missing case handler for unknown parameter ID: " << index;
        return;
      }
      break;
    }
  }
  Report(index, value);
}

void StandardVoice::SetRelease(double seconds) {
  // Judged before the minimum is applied: a release of 0 still gets the minimum length in the
  // envelope but counts as having none.
  hasRelease_ = seconds > 0.0;
  const double release = std::max(seconds, minimumRelease_);
  const double ms = release * 1000.0;
  const double minimumMs = minimumRelease_ * 1000.0;
  double ratio = kExponentialRatio;
  // At a minimum of exactly 100 ms the shortest release is also the exponential one (the rule's
  // exponent would be 0 / 0 there).
  if (!(ms > kExponentialReleaseMs) && kExponentialReleaseMs - minimumMs > 0.0) {
    // Runs from 100 at the minimum length down to 100 · 1e-6 = 0.0001 at 100 ms, where it meets
    // the exponential ratio without a jump. With a minimum of 10 ms, a release of 55 ms is halfway
    // and gives 100 · 0.001 = 0.1.
    ratio = kLinearRatio * std::pow(1e-6, (ms - minimumMs) / (kExponentialReleaseMs - minimumMs));
  }
  envelope_.SetRelease(release, std::max(ratio, kSmallestRatio));
}

// Switching on does nothing, as attack and release have their own parameters. Switching off
// reduces both to their minimums.
void StandardVoice::SetAdsrOn(bool on) {
  if (on) return;
  envelope_.SetAttack(std::max(0.0, minimumAttack_));
  SetRelease(0.0);
  if (ignoreNoteOff_) {
    envelope_.stage = Envelope::IDLE;  // holds full level
    envelope_.level = 1.0;
  }
}

// A seek by parameter also drops the envelope and the end fade and chooses the end position anew;
// the seek of a start leaves all that alone.
void StandardVoice::SeekTo(double seconds, bool fromParameter) {
  if (fromParameter) {
    SetAdsrOn(false);
    ResetRamp(endRamp_);
    // Read from the sample, because endPosition_ may still hold the end that an earlier seek put
    // in its place.
    const double sampleEnd = sample_ && sample_->values.size() > Parameter::END_POSITION
                                 ? LimitSeconds(sample_->values[Parameter::END_POSITION])
                                 : 0.0;
    if (reverse_) {
      if (sampleEnd >= seconds) {
        // A reverse voice sent to or below its end plays down to the beginning: with start 4 and
        // end 2, a seek to 1 moves the end to 0.
        endPosition_ = 0.0;
        reverse_ = startPosition_ > 0.0;
      } else {
        endPosition_ = sampleEnd;
        reverse_ = startPosition_ > sampleEnd;
      }
      UpdateSourceSpeed();
    } else if (seconds >= sampleEnd) {
      // Beyond the end position: plays on to the sample's end.
      SetEnd(sample_ ? sample_->GetDuration() : 0.0);
    } else {
      // Brings back the sample's own end. With an end of 3 s in a 10 s sample, a seek to 5 s plays
      // to 10 s, and a later seek to 2 s stops at 3 s again.
      endPosition_ = sampleEnd;
      reverse_ = startPosition_ > sampleEnd;
      UpdateSourceSpeed();
    }
  }
  playhead_ = seconds;
  Report(Parameter::PLAYHEAD_POSITION, seconds);
  // A start on the time stretch may find its seek and first hop made ahead.
  if (!fromParameter && activeSource_ == &vornSource_) {
    vornSource_.SetStartPosition(seconds);
  } else {
    activeSource_->SetPosition(seconds);
  }
  // After a jump both the tempo in force and the next marker may be different ones.
  if (tempoSync_.CanFollow()) SyncFrom(seconds);
}

// An end before the start means reverse playback; equal positions count as forward.
void StandardVoice::SetEnd(double seconds) {
  endPosition_ = seconds;
  reverse_ = seconds < startPosition_;
  UpdateSourceSpeed();
}

void StandardVoice::UpdateSourceSpeed() {
  // speedInEffect_ does not carry the direction; the source gets it as the sign.
  activeSource_->SetSpeed(reverse_ ? -speedInEffect_ : speedInEffect_);
}

// speedParameter_ keeps the wanted speed, while speedInEffect_ is what the source plays after key
// precedence and tempo sync. Key precedence holds the latter at 1.
void StandardVoice::SetSpeed(double speed) {
  speedParameter_ = speed;
  speedInEffect_ = keyPrecedence_ ? 1.0 : speed;
  UpdateSourceSpeed();
  if (tempoSync_.CanFollow())
    SetSyncSpeed(tempoSync_.TempoAt(playhead_, reverse_), tempoSync_.GetHostBpm());
}

// A sample at 100 bpm under a host at 120 plays at 1.2 times its own speed. An unknown tempo, NaN
// included, leaves the speed in effect as it is.
void StandardVoice::SetSyncSpeed(double tempo, double syncTempo) {
  if (keyPrecedence_ || !(tempo > 0.0) || !(syncTempo > 0.0)) return;
  speedInEffect_ = syncTempo / tempo * speedParameter_;
  UpdateSourceSpeed();
}

void StandardVoice::SyncFrom(double seconds) {
  SetSyncSpeed(tempoSync_.TempoAt(seconds, reverse_), tempoSync_.GetHostBpm());
  tempoSync_.FindNextMarker(seconds, reverse_);
}

void StandardVoice::SetSync(bool on) {
  if (on == tempoSync_.IsOn()) return;
  tempoSync_.SetOn(on);
  // Without a playing note the switch is only remembered; the next start applies it when it sets
  // the speed and seeks.
  if (state_ != PLAYING) return;
  if (!on) {
    SetSpeed(speedParameter_);
  } else if (tempoSync_.CanFollow()) {
    SyncFrom(playhead_);
  }
}

void StandardVoice::SetSyncBpm(double bpm) {
  if (bpm == tempoSync_.GetHostBpm()) return;
  tempoSync_.SetHostBpm(bpm);
  if (state_ != PLAYING || !tempoSync_.CanFollow()) return;
  SetSyncSpeed(tempoSync_.TempoAt(playhead_, reverse_), bpm);
  // A voice that started before the host tempo was known has no marker to cross yet.
  if (!tempoSync_.GetNextMarker()) tempoSync_.FindNextMarker(playhead_, reverse_);
}

void StandardVoice::SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) {
  if (!sample_) return;
  tempoSync_.SetTempoMap(std::move(map));
  const double bpm = tempoSync_.GetHostBpm();
  if (!tempoSync_.IsOn() || !(bpm > 0.0)) return;
  if (tempoSync_.HasTempoMap()) {
    SyncFrom(playhead_);
  } else {
    // Without a map the two tempos cancel out, which returns the voice to its own speed.
    SetSyncSpeed(bpm, bpm);
  }
}

// Ticks count when the tempo sync works in ticks, otherwise frames do. From a start at 1 s, 24000
// frames at 48 kHz lead to 1.5 s, or to 0.5 s in reverse.
double StandardVoice::GetPositionForOffset(double ticks, double frames) const {
  if (tempoSync_.CountsTicks()) return tempoSync_.PositionAtTicks(startPosition_, ticks, reverse_);
  if (!(sampleRate_ > 0.0)) return startPosition_;
  return reverse_ ? startPosition_ - frames / sampleRate_ : startPosition_ + frames / sampleRate_;
}

void StandardVoice::SetTranspose(std::int32_t semitones) {
  transpose_ = semitones;
  UpdatePitch();
}

void StandardVoice::SetPitchBend(double value) {
  // A value of 1 bends by two semitones.
  pitchBend_ = 2.0 * value;
  UpdatePitch();
}

void StandardVoice::UpdatePitch() {
  const double note =
      sample_ ? static_cast<double>(note_ - static_cast<int>(sample_->nominalNote)) : 0.0;
  // All pitch sources add up in semitones. Note 67 on a sample with nominal note 60 gives 7; a
  // glide offset of -7 makes that 0, which is a ratio of 1.
  double semitones =
      static_cast<double>(semitoneOffset_) + pitchBend_ + note + glideOffset_ + transpose_;
  // Ten octaves either way is past anything audible (the resampler reads at most 100 times
  // faster); the limit keeps the ratio, and the sources' arithmetic on it, finite.
  semitones = std::isnan(semitones) ? 0.0 : std::clamp(semitones, -kMaxSemitones, kMaxSemitones);
  activeSource_->SetPitchRatio(std::pow(2.0, semitones / 12.0));
}

// The new note is set at once and the glide is an offset that runs to 0. From note 67 at offset -3
// to note 60 it starts at 67 - 60 - 3 = 4, the pitch heard just before. The start is worked out
// before any field changes, because other may be this same voice.
void StandardVoice::GlideFrom(VoiceImpl& other, int note, double seconds) {
  double start = 0.0;
  // Another kind of voice gives no pitch to start from, so the offset stays 0 and no glide is
  // heard.
  if (const auto* from = dynamic_cast<const StandardVoice*>(&other))
    start = static_cast<double>(from->note_ - note) + from->glideOffset_;
  glideEnd_ = 0.0;
  glideStart_ = start;
  note_ = note;
  glideOffset_ = start;
  glideFramesDone_ = 0;
  glideTotalFrames_ = std::max<std::int64_t>(0, TruncateFrames(seconds * sampleRate_));
  // A glide shorter than a frame has nothing to step through: it lands on its target now.
  if (glideTotalFrames_ == 0) glideOffset_ = glideEnd_;
  UpdatePitch();
  framesToGlideStep_ = std::min(glideStepInterval_, static_cast<double>(glideTotalFrames_));
}

void StandardVoice::SetPitchShiftingMethod(int method) {
  VoiceAudioSource* target = nullptr;
  switch (method) {
    case static_cast<int>(PitchShiftingMethod::VORN):
      target = &vornSource_;
      break;
    case static_cast<int>(PitchShiftingMethod::RESAMPLER):
    case static_cast<int>(PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE):
      target = &resamplingSource_;
      break;
    default:
      CORVANE_RT_LOG(ERROR, log::Engine) << "Unsupported pitch shifting method: " << method;
      return;
  }
  if (target != activeSource_) {
    // The new source takes over sample, position, pitch and speed while the old one still has
    // them; only then does the old one let go of the sample.
    target->SetSample(activeSource_->GetSample());
    // The time stretch fills its whole window at a seek: while a start assigns its sample, the
    // seek the start makes next would only replace it.
    if (!assigning_) target->SetPosition(activeSource_->GetPosition());
    target->SetPitchRatio(activeSource_->GetPitchRatio());
    target->SetSpeed(activeSource_->GetSpeed());
    activeSource_->SetSample(nullptr);
    activeSource_ = target;
  }
  // Outside the branch above, because both resampler methods share one source and differ only in
  // this flag.
  keyPrecedence_ = method == static_cast<int>(PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE);
  SetSpeed(speedParameter_);
  // Markers are not crossed under key precedence, so the playhead may have passed the one noted;
  // it is looked up again from here.
  if (tempoSync_.GetNextMarker()) tempoSync_.FindNextMarker(playhead_, reverse_);
}

bool StandardVoice::IsLoopActive() const {
  return activeSource_ == &resamplingSource_ && resamplingSource_.IsLoopActive();
}

void StandardVoice::Prepare(std::uint64_t maxFrames, double sampleRate) {
  sampleRate_ = sampleRate;
  resamplingSource_.Prepare(maxFrames, sampleRate);
  vornSource_.Prepare(maxFrames, sampleRate);
  envelope_.SetSampleRate(sampleRate);
  envelope_.Recalculate();
  timedFade_.SetSampleRate(sampleRate);
  timedFade_.Update();
  startRamp_.SetSampleRate(sampleRate);
  endRamp_.SetSampleRate(sampleRate);
  startRamp_.Stop();
  endRamp_.Stop();
  // May be a fraction of a frame; RenderGliding carries the remainder along.
  glideStepInterval_ = sampleRate * kGlideStepSeconds;
}

void StandardVoice::Render(AudioBufferView& view) {
  // A voice that has ended or finished but still has its sample gives silence here.
  if (state_ != PLAYING || !activeSource_->GetSample()) {
    view.Clear();
    return;
  }
  RenderBlock(view);
  view.SetSilentMask(0);

  // A timed note ends with its fade and does not look at the end position.
  if (envelopeKind_ == TIMED_FADE) {
    if (timedFade_.IsComplete()) {
      const double duration = timedFade_.duration;
      // Puts the playhead where the duration ends rather than where the block did. In ticks, 2 s
      // at 120 bpm are 4 beats, or 3840 ticks.
      playhead_ =
          GetPositionForOffset(speedParameter_ * duration * tempoSync_.GetHostBpm() / 60.0 * 960.0,
                               speedParameter_ * duration * sampleRate_);
      state_ = END_WHILE_HELD;
      ReportLastPlayingVoice();
    }
  } else {
    const bool atEnd = reverse_ ? playhead_ <= endPosition_ : playhead_ >= endPosition_;
    // An end fade that began at or past the end (a slice of no length, an end moved behind the
    // playhead) plays out first, so that it sounds the same whatever the host's blocks.
    if (atEnd && !IsLoopActive() && !endRamp_.IsRunning()) {
      playhead_ = endPosition_;
      // A voice awaiting no note-off is finished. One still held waits in END_WHILE_HELD, which
      // the sampler prefers when it has to steal a voice.
      if (ignoreNoteOff_ || envelope_.stage == Envelope::RELEASE) {
        state_ = FINISHED;
      } else {
        state_ = END_WHILE_HELD;
        ReportLastPlayingVoice();
      }
    }
    // Comes last, so that a completed release finishes the voice even before the end position or
    // in a loop.
    if (envelope_.stage == Envelope::FINISHED) state_ = FINISHED;
  }
  Report(Parameter::PLAYHEAD_POSITION, playhead_);
}

void StandardVoice::RenderBlock(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  std::uint64_t done = 0;
  while (done < frames) {
    std::uint64_t piece = frames - done;
    bool crossing = false;
    // Under key precedence the speed does not follow the tempo, so the block is not cut at
    // markers.
    const std::optional<double> toMarker =
        keyPrecedence_ ? std::nullopt
                       : tempoSync_.FramesToNextMarker(playhead_, activeSource_->GetPlaybackRate(),
                                                       sampleRate_);
    if (toMarker && *toMarker <= static_cast<double>(piece) + kFrameTolerance) {
      // The frames that begin before the marker still play at the old speed.
      piece = std::min(
          piece, static_cast<std::uint64_t>(std::ceil(std::max(0.0, *toMarker - kFrameTolerance))));
      crossing = true;
    }
    if (piece > 0) RenderGliding(AudioBufferView::FrameRange(view, done, piece));
    done += piece;
    // A marker right at the playhead gives a piece of no frames, so crossing has to move on to a
    // later marker for the loop to end.
    if (crossing) CrossMarker();
  }
  if (done != frames) {
    CORVANE_RT_LOG(ERROR, log::Engine)
        << "Mismatch between number of rendered samples and number of samples in output buffer";
  }
}

void StandardVoice::RenderGliding(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  std::uint64_t done = 0;
  while (done < frames) {
    if (!IsGliding()) {
      RenderChunk(AudioBufferView::FrameRange(view, done, frames - done));
      return;
    }
    // Up to the frame where the next step falls (at least one frame).
    const double toStep = std::ceil(framesToGlideStep_);
    // At least one frame keeps the loop moving when the carried remainder is zero or negative.
    // With an interval of 44.1 frames the first step falls after 45, which leaves -0.9; adding
    // 44.1 gives 43.2, so the next falls after 44.
    const std::uint64_t piece =
        toStep < 1.0 ? 1 : std::min(frames - done, static_cast<std::uint64_t>(toStep));
    RenderChunk(AudioBufferView::FrameRange(view, done, piece));
    done += piece;
    glideFramesDone_ += static_cast<std::int64_t>(piece);
    framesToGlideStep_ -= static_cast<double>(piece);
    if (framesToGlideStep_ <= 0.0 || glideFramesDone_ >= glideTotalFrames_) {
      glideFramesDone_ = std::min(glideFramesDone_, glideTotalFrames_);
      // Worked out from the start each time, so rounding does not add up. From -7 over 24000
      // frames, the offset is -3.5 after 12000.
      glideOffset_ = glideStart_ + (glideEnd_ - glideStart_) *
                                       static_cast<double>(glideFramesDone_) /
                                       static_cast<double>(glideTotalFrames_);
      UpdatePitch();
      // The fraction of a frame left over carries into the next step.
      framesToGlideStep_ +=
          std::min(glideStepInterval_, static_cast<double>(glideTotalFrames_ - glideFramesDone_));
    }
  }
}

void StandardVoice::RenderChunk(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  activeSource_->Render(view);
  // From here on the playhead is at the end of this piece, which is what the end fade's arithmetic
  // counts from.
  playhead_ = activeSource_->GetPosition();

  ScaleFrames(view, 0, frames, static_cast<double>(velocityGain_ * gain_));

  if (envelopeKind_ == ADSR) {
    // One envelope step per frame, shared by all channels, keeps the curve independent of how the
    // block was cut.
    for (std::uint64_t i = 0; i < frames; ++i) ScaleFrame(view, i, envelope_.Next());
  } else {
    for (std::uint64_t i = 0; i < frames; ++i) ScaleFrame(view, i, timedFade_.Next());
    timedFade_.StorePosition();
  }

  if (!endRamp_.IsRunning() && !IsLoopActive()) {
    // The fade starts in the piece after which less than its own length is left. StartEndFade
    // applies it to this piece itself, hence the separate branch for a fade already running.
    if (OutputFramesToEnd() < kRampSeconds * sampleRate_ - kFrameTolerance) StartEndFade(view);
  } else if (endRamp_.IsRunning()) {
    endRamp_.Apply(view, 0, frames);
  }

  if (startRamp_.IsRunning()) startRamp_.Apply(view, 0, frames);
}

void StandardVoice::CrossMarker() {
  const double tempo = tempoSync_.CrossMarker(reverse_);
  const double bpm = tempoSync_.GetHostBpm();
  // Without a usable tempo the voice keeps its present speed.
  if (bpm > 0.0 && tempo > 0.0) {
    speedInEffect_ = bpm / tempo * speedParameter_;
    UpdateSourceSpeed();
  }
}

// Counts output frames from the playhead: 1 s of sample left at rate 2 and 48 kHz is 24000. The
// result is negative once the end has been passed.
double StandardVoice::OutputFramesToEnd() const {
  double left = reverse_ ? playhead_ - endPosition_ : endPosition_ - playhead_;
  const double rate = activeSource_->GetPlaybackRate();
  if (rate != 0.0) left /= rate;
  return left * sampleRate_;
}

void StandardVoice::StartEndFade(const AudioBufferView& view) {
  const std::uint64_t frames = view.GetNumFrames();
  // With no frames, frames - 1 below would wrap around to a huge number.
  if (frames == 0) return;
  // The frame of the view where the fade must begin to end at the end position.
  const double begin =
      std::max(0.0, OutputFramesToEnd() - kRampSeconds * sampleRate_ + static_cast<double>(frames));
  endRamp_.Stop();
  // Starting from the current gain avoids a jump in level.
  endRamp_.StartByDuration(kRampSeconds, endRamp_.GetCurrentGain(), 0.0);
  const double beginFrame = std::floor(begin + kFrameTolerance);
  // Compared as doubles before the conversion, so a large value cannot overflow; the last frame is
  // the latest possible beginning.
  const std::uint64_t first = beginFrame >= static_cast<double>(frames - 1)
                                  ? frames - 1
                                  : static_cast<std::uint64_t>(beginFrame);
  endRamp_.Apply(view, first, frames - first);
}

}  // namespace corvane::audio
