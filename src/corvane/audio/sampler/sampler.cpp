/*
 * Chooses samples for a note-on, finds a voice for each one and keeps track of where every voice
 * stands. A voice is on one of three lists: active_, fading_ once it was stolen, or free_.
 * TriggerNote fills candidates_ through Consider; StartVoice then takes a voice from
 * AllocateVoice, which calls StealVoice while the polyphony is used up. A voice that falls silent
 * by itself stays on its list until CollectFinishedVoices finds it idle, so that call has to
 * follow rendering. The constructor reserves the lists at their largest size, because later calls
 * must not allocate.
 */
#include "corvane/audio/sampler/sampler.h"

#include <algorithm>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/log/realtime_log.h"

namespace corvane::audio {
namespace {

// FindSample returns a reference, so an invalid slot needs an empty pointer that outlives the
// call.
const std::shared_ptr<Sample> kNoSample;

// A voice without an implementation counts as idle, so code behind a !IsIdle check may use the
// implementation without testing it for null.
bool IsIdle(const Voice& voice) {
  const Voice::VoiceImpl* implementation = voice.GetImplementation();
  return implementation == nullptr || implementation->GetState() == Voice::VoiceImpl::IDLE;
}

// Removes the voice from the list, keeping the order of the rest; false when it was not there.
bool RemoveFrom(std::vector<Voice*>& list, const Voice* voice) {
  const auto found = std::find(list.begin(), list.end(), voice);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// Whether a is the better voice to steal than the victim b.
bool PreferredVictim(const Voice& a, const Voice& b) {
  // Ended voices go first, then released ones, then the one that has played longest: a released
  // voice of 1 s is taken before a held one of 5 s. Both implementations must exist. Between two
  // ended voices the answer is false, so the victim found first stays.
  const bool aEnded = a.GetImplementation()->GetState() == Voice::VoiceImpl::END_WHILE_HELD;
  const bool bEnded = b.GetImplementation()->GetState() == Voice::VoiceImpl::END_WHILE_HELD;
  if (aEnded != bEnded) return aEnded;
  if (aEnded) return false;
  if (a.IsHeld() != b.IsHeld()) return !a.IsHeld();
  return a.GetPlayedSeconds() > b.GetPlayedSeconds();
}

}  // namespace

// A polyphony of 8 with 2 fade voices builds 10 voices with ids 0 to 9. slots_ is declared before
// released_, so its size is known when the ring is sized: 3 slots give room for 12 samples, and no
// slots still give 4.
Sampler::Sampler(std::int32_t numOutputs, std::int32_t numSlots, std::uint32_t polyphony,
                 std::uint32_t numFadeVoices, const VoiceFactory& factory)
    : maxPolyphony_(std::max<std::uint32_t>(polyphony, 1)),
      allocatedPolyphony_(std::max<std::uint32_t>(polyphony, 1)),
      numFadeVoices_(numFadeVoices),
      slots_(static_cast<std::size_t>(std::max(numSlots, 0))),
      released_(kReleasedPerSlot * std::max<std::size_t>(slots_.size(), 1)) {
  const std::uint32_t numVoices = allocatedPolyphony_ + numFadeVoices_;
  voices_.reserve(numVoices);
  std::vector<Voice*> pointers;
  pointers.reserve(numVoices);
  for (std::uint32_t id = 0; id < numVoices; ++id) {
    std::unique_ptr<Voice::VoiceImpl> implementation = factory ? factory() : nullptr;
    if (implementation) implementation->voiceId = static_cast<std::int32_t>(id);
    voices_.push_back(
        std::make_unique<Voice>(static_cast<std::int32_t>(id), std::move(implementation)));
    pointers.push_back(voices_.back().get());
  }
  active_.reserve(numVoices);
  fading_.reserve(numVoices);
  // Copied here, before the mixer takes the vector over by move below.
  free_ = pointers;
  free_.reserve(numVoices);
  heldNotes_.reserve(kMaxHeldNotes);
  // Consider stops adding at maxPolyphony_, which is at most allocatedPolyphony_, so the list does
  // not outgrow this reservation.
  candidates_.reserve(allocatedPolyphony_);
  mixer_ = std::make_unique<VoiceMixer>(numOutputs, std::move(pointers));
}

Sampler::~Sampler() {
  for (const std::unique_ptr<Voice>& voice : voices_) {
    if (!IsIdle(*voice)) voice->Finish();
  }
  heldNotes_.clear();
}

void Sampler::Prepare(std::uint64_t maxFrames, double sampleRate) {
  mixer_->Prepare(maxFrames, sampleRate);
  for (const std::unique_ptr<Voice>& voice : voices_) {
    voice->SetSampleRate(sampleRate);
    if (voice->GetImplementation()) voice->GetImplementation()->Prepare(maxFrames, sampleRate);
    voice->GetStopFade().SetSampleRate(sampleRate);
    voice->GetStopFade().Stop();
  }
}

void Sampler::Reset() {
  for (const std::unique_ptr<Voice>& voice : voices_) {
    if (IsIdle(*voice)) continue;
    voice->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    // Collecting after each stop hands the voices back in the order of voices_ rather than in the
    // order they were started.
    CollectFinishedVoices();
  }
  heldNotes_.clear();
  mixer_->Reset();
  for (const std::unique_ptr<Voice>& voice : voices_) {
    if (voice->GetImplementation()) voice->GetImplementation()->Reset();
    voice->GetStopFade().Stop();
  }
}

// An occupied or invalid slot leaves everything as it was, the change count included. The sample's
// id has to equal the slot, because StopSample finds voices by id.
void Sampler::AddSample(std::shared_ptr<Sample> sample, std::int32_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size() || slots_[slot]) return;
  slots_[slot] = std::move(sample);
  ++settingsChanges_;
}

void Sampler::RemoveSample(std::int32_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size() || !slots_[slot]) return;
  ++settingsChanges_;
  const Sample* sample = slots_[slot].get();
  // The voices are stopped while the slot still owns the sample, so a voice that lets go of its
  // reference here is not the last owner on the audio thread.
  for (const std::unique_ptr<Voice>& voice : voices_) {
    Voice::VoiceImpl* implementation = voice->GetImplementation();
    if (implementation == nullptr || implementation->GetSample().get() != sample) continue;
    voice->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    // A stolen voice is on fading_ instead and stays there until CollectFinishedVoices picks it
    // up; adding it to free_ here as well would list it twice.
    if (RemoveFrom(active_, voice.get())) free_.push_back(voice.get());
  }
  if (!released_.Put(slots_[slot])) {
    CORVANE_RT_LOG(WARNING, log::Audio)
        << "Removed samples are not being released: sample " << slot << " is freed on the audio "
        << "thread";
    slots_[slot].reset();
  }
}

std::size_t Sampler::ReleaseRemovedSamples() { return released_.Drain(); }

// Voices above a lowered limit play on until the next note. With 5 active and the limit set to 2,
// AllocateVoice steals 4 and adds the new one, which makes 2.
void Sampler::SetMaxPolyphony(std::uint32_t wanted) {
  maxPolyphony_ = std::min(allocatedPolyphony_, std::max<std::uint32_t>(1, wanted));
}

// The result refers to the slot itself and changes when the slot does; copy the pointer to keep
// the sample.
const std::shared_ptr<Sample>& Sampler::FindSample(std::int32_t slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return kNoSample;
  return slots_[slot];
}

void Sampler::SetVoiceStolenCallback(const Voice::StoppedCallback& callback) {
  stoppedCallback_ = callback;
  for (const std::unique_ptr<Voice>& voice : voices_) voice->SetStoppedCallback(callback);
}

void Sampler::SetSampleParameter(std::int32_t slot, std::uint32_t index, double value) {
  const std::shared_ptr<Sample>& sample = FindSample(slot);
  if (!sample) return;
  ++settingsChanges_;
  using Kind = SampleDefinition::ParameterKind;
  const auto& parameters = sample->GetDefinition().GetParameters();
  // An index beyond the definition's list goes both to the sample and to its voices.
  const Kind kind = index < parameters.size() ? parameters[index].kind : Kind::SAMPLE_AND_VOICE;
  if (kind == Kind::SAMPLE_ONLY || kind == Kind::SAMPLE_AND_VOICE)
    sample->SetParameter(index, value);
  if (kind == Kind::VOICE_ONLY || kind == Kind::SAMPLE_AND_VOICE) {
    // Runs over all voices, so stolen ones that are still fading out follow the change too.
    for (const std::unique_ptr<Voice>& voice : voices_) {
      Voice::VoiceImpl* implementation = voice->GetImplementation();
      if (implementation != nullptr && implementation->GetSample() == sample)
        implementation->SetParameter(index, value);
    }
  }
}

void Sampler::SetSampleOutputChannel(std::int32_t slot, const OutputChannels& channels) {
  // The old voices keep the channels StartVoice gave them while they fade; the new channels apply
  // to voices started later.
  StopSample(slot, false);
  if (const std::shared_ptr<Sample>& sample = FindSample(slot)) {
    sample->outputChannels = channels;
  } else {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "Attempting to set the sample output channel of a sample that does not exist";
  }
}

void Sampler::NoteOn(std::uint16_t note, float velocity) {
  // StartFunction only points at this lambda. That holds because the temporary lives until
  // TriggerNote returns and TriggerNote does not keep it.
  TriggerNote(note, velocity,
              [note, velocity](Voice& voice, const std::shared_ptr<Sample>& sample) {
                Voice::VoiceImpl* implementation = voice.GetImplementation();
                // A voice that still has a sample is left alone, since setting its note and held
                // flag would change a sound already under way.
                if (implementation == nullptr || implementation->GetSample() || !sample) return;
                voice.SetNote(note);
                voice.SetHeld(true);
                voice.SetFramesRendered(0);
                implementation->Start(sample, note, velocity);
              });
}

void Sampler::HoldNote(std::uint16_t note) {
  // Note-ons without note-offs (some pad controllers, broken MIDI) must not grow the list on the
  // audio thread: past its reservation the oldest entry goes.
  if (heldNotes_.size() >= kMaxHeldNotes) heldNotes_.erase(heldNotes_.begin());
  // A note struck twice is entered twice; NoteOff removes all its entries.
  heldNotes_.push_back(note);
}

// Searches from the back, where AllocateVoice puts new voices, and so finds the one started last.
// Voices that have ended while held are passed over.
Voice* Sampler::GlideVoice() const {
  for (auto voice = active_.rbegin(); voice != active_.rend(); ++voice) {
    const Voice::VoiceImpl* implementation = (*voice)->GetImplementation();
    if (implementation != nullptr && implementation->GetState() == Voice::VoiceImpl::PLAYING)
      return *voice;
  }
  return nullptr;
}

bool Sampler::IsGlideActive() const {
  return glideEnabled && glideDuration > 0.0 && maxPolyphony_ == 1 && GlideVoice() != nullptr;
}

void Sampler::TriggerNote(std::uint16_t note, float velocity, StartFunction start) {
  HoldNote(note);
  // Looked up before any voice starts: at polyphony 1, starting the new voice steals this one from
  // active_.
  Voice* glideVoice = GlideVoice();
  const bool glideActive = glideEnabled && glideDuration > 0.0 && maxPolyphony_ == 1 && glideVoice;
  bool triggerGlide = false;
  // The new note is already in the list, so more than one entry means that an earlier note is
  // still held.
  if (glideActive && heldNotes_.size() > 1) {
    // The playing voice keeps its sample and only changes pitch; slots, note ranges and velocity
    // ranges are not consulted.
    if (glideMode == GlideMode::SUSTAIN) {
      glideVoice->SetNote(note);
      glideVoice->GetImplementation()->GlideFrom(*glideVoice->GetImplementation(), note,
                                                 glideDuration);
      return;
    }
    triggerGlide = true;
  }

  // Maps 0 … 1 to 1 … 127 with rounding: 0.5 gives 64.0 and so 64, 0 gives 0.5 and is raised to 1,
  // 1 gives 127.5 and is limited to 127.
  const float scaled = velocity * 127.0f + 0.5f;
  // trunc(scaled) limited to 1 … 127 (a velocity that is not a number counts as the lowest).
  std::int32_t velocity7 = 1;
  if (scaled >= 127.0f)
    velocity7 = 127;
  else if (scaled > 1.0f)
    velocity7 = static_cast<std::int32_t>(scaled);

  candidates_.clear();
  exactCandidates_ = false;
  candidateLimit_ = maxPolyphony_;
  for (const std::shared_ptr<Sample>& sample : slots_)
    if (sample) Consider(sample, note, velocity7);

  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    // A reference of its own keeps the sample alive through StartVoice and the callbacks made
    // there.
    const std::shared_ptr<Sample> sample = candidates_[i].sample;
    StartVoice(sample, [&](Voice& voice, const std::shared_ptr<Sample>& s) {
      start(voice, s);
      if (triggerGlide && glideMode == GlideMode::TRIGGER && voice.GetImplementation()) {
        voice.SetNote(note);
        // With fade voices, the old voice is on fading_ by now but still has its note and glide
        // offset, from which the new voice's glide starts.
        voice.GetImplementation()->GlideFrom(*glideVoice->GetImplementation(), note, glideDuration);
      }
    });
  }
  // Lets go of the sample references; left here, they would keep a removed sample alive until the
  // next note.
  candidates_.clear();
}

// The list holds either every exact match up to the limit or, while there is none, the single best
// substitute. At velocity 90, samples covering 1 to 60 and 100 to 127 are 30 and 10 away, so the
// second one is kept.
void Sampler::Consider(const std::shared_ptr<Sample>& sample, std::uint16_t note,
                       std::int32_t velocity) {
  // PEDAL_DOWN samples are never chosen either, not even as the fallback of a note without exact
  // samples: without a pedal they would sound where they must stay silent.
  if (note < sample->lowNote || note > sample->highNote || sample->playMode == PlayMode::NEVER ||
      sample->playMode == PlayMode::PEDAL_DOWN)
    return;
  Candidate candidate;
  candidate.playModeMatches =
      sample->playMode == PlayMode::ALWAYS || sample->playMode == PlayMode::PEDAL_UP;
  if (const auto* cacheSample = dynamic_cast<const AudioCacheSample*>(sample.get())) {
    const std::shared_ptr<AudioCache>& cache = cacheSample->GetAudioCache();
    // A sample whose cache is still incomplete can be a substitute but not an exact match.
    candidate.ready = cache && cache->GetAudioChunkCache().IsComplete();
  } else {
    CORVANE_RT_LOG(ERROR, log::Audio)
        << "Attempting to use Sampler to play an unsupported implementation of Sample.";
    candidate.ready = true;
  }
  if (velocity < sample->lowVelocity)
    candidate.velocityDistance = sample->lowVelocity - velocity;
  else if (velocity > sample->highVelocity)
    candidate.velocityDistance = velocity - sample->highVelocity;
  const bool exact =
      candidate.playModeMatches && candidate.velocityDistance == 0 && candidate.ready;
  candidate.sample = sample;

  if (exactCandidates_) {
    if (exact && candidates_.size() < candidateLimit_) candidates_.push_back(std::move(candidate));
    return;
  }
  if (exact) {
    // The first exact match throws out the substitute; from here on only exact matches are added.
    candidates_.clear();
    exactCandidates_ = true;
    candidates_.push_back(std::move(candidate));
    return;
  }
  if (candidates_.empty()) {
    candidates_.push_back(std::move(candidate));
    return;
  }
  // Readiness counts before play mode, and play mode before velocity distance. A tie keeps the
  // sample from the lower slot.
  Candidate& best = candidates_.front();
  bool better;
  if (candidate.ready != best.ready)
    better = candidate.ready;
  else if (candidate.playModeMatches != best.playModeMatches)
    better = candidate.playModeMatches;
  else
    better = candidate.velocityDistance < best.velocityDistance;
  if (better) best = std::move(candidate);
}

bool Sampler::StartVoice(const std::shared_ptr<Sample>& sample, StartFunction start) {
  // A sample that is not polyphonic fades out its own earlier voices before the new one starts.
  if (!sample->polyphonic) StopSample(sample->id, false);
  Voice* voice = AllocateVoice();
  if (voice == nullptr) return false;
  voice->SetOutputChannels(sample->outputChannels);
  start(*voice, sample);
  if (startedCallback_) startedCallback_(sample, *voice);
  return true;
}

Voice* Sampler::AllocateVoice() {
  // The loop below leaves fewer than maxPolyphony_ voices active. With 8 voices and 2 for fading,
  // at most 7 + 2 are then taken, so one of the 10 is free.
  if (voices_.empty()) return nullptr;
  while (!active_.empty() && active_.size() >= maxPolyphony_) StealVoice();
  Voice* voice = nullptr;
  if (!free_.empty()) {
    // Voices return at the back and leave from the front, so the one idle longest is reused first.
    voice = free_.front();
    free_.erase(free_.begin());
  } else if (!fading_.empty()) {
    voice = fading_.front();
    voice->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    fading_.erase(fading_.begin());
  }
  // Adding at the back keeps active_ in starting order, which GlideVoice and StealVoice rely on.
  if (voice != nullptr) active_.push_back(voice);
  return voice;
}

// active_ must not be empty. The search begins with the oldest voice, which stays the victim
// unless another is strictly preferred.
void Sampler::StealVoice() {
  Voice* victim = active_.front();
  for (Voice* candidate : active_) {
    if (candidate != victim && candidate->GetImplementation() && victim->GetImplementation() &&
        PreferredVictim(*candidate, *victim))
      victim = candidate;
  }
  if (numFadeVoices_ > 0) {
    // Keeps fading_ within numFadeVoices_ by cutting off the voice that has been fading longest.
    if (fading_.size() >= numFadeVoices_) {
      Voice* oldest = fading_.front();
      oldest->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
      fading_.erase(fading_.begin());
      free_.push_back(oldest);
    }
    // A voice that FadeOutVoice is already fading has been reported; the flag prevents a second
    // report when it is stolen as well.
    if (!victim->IsStoppedNotified()) {
      if (stoppedCallback_ && victim->GetImplementation())
        stoppedCallback_(victim->GetImplementation()->GetSample(), *victim, false);
      victim->SetStoppedNotified(true);
    }
    // Restarting a running fade would jump back to full level and click.
    if (!victim->GetStopFade().IsRunning()) StartStopFade(*victim);
    RemoveFrom(active_, victim);
    fading_.push_back(victim);
  } else {
    victim->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    RemoveFrom(active_, victim);
    free_.push_back(victim);
  }
}

// 3 ms are 144 frames at 48 kHz.
void Sampler::StartStopFade(Voice& voice) {
  voice.GetStopFade().StartByDuration(kStopFadeSeconds, 1.0, 0.0);
}

// Without hard, the voice stays on active_ while it fades and still counts towards the polyphony.
// A second call during the fade neither reports nor restarts it.
void Sampler::FadeOutVoice(Voice& voice, bool hard) {
  if (!IsIdle(voice)) {
    if (hard) {
      voice.Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    } else if (!voice.GetStopFade().IsRunning()) {
      if (stoppedCallback_) stoppedCallback_(voice.GetImplementation()->GetSample(), voice, false);
      voice.SetStoppedNotified(true);
      StartStopFade(voice);
    }
  }
  CollectFinishedVoices();
}

void Sampler::ReleaseVoice(Voice& voice) { FadeOutVoice(voice, false); }

void Sampler::NoteOff(std::uint16_t note, float velocity) {
  // Done first, so that back() below is the latest of the other held notes: with 60, 64 and 67
  // held, releasing 67 glides back to 64.
  heldNotes_.erase(std::remove(heldNotes_.begin(), heldNotes_.end(), note), heldNotes_.end());
  Voice* glideVoice = GlideVoice();
  const bool glideActive = glideEnabled && glideDuration > 0.0 && maxPolyphony_ == 1 && glideVoice;
  if (!heldNotes_.empty() && glideActive && glideMode == GlideMode::SUSTAIN) {
    // Releasing a held note that is not the sounding one only takes it off the list.
    if (glideVoice->GetNote() == note) {
      const std::uint16_t back = heldNotes_.back();
      glideVoice->SetNote(back);
      glideVoice->GetImplementation()->GlideFrom(*glideVoice->GetImplementation(), back,
                                                 glideDuration);
    }
  } else {
    for (const std::unique_ptr<Voice>& voice : voices_) {
      if (voice->GetNote() != note || voice->GetImplementation() == nullptr) continue;
      // This copy keeps the sample alive while Stop may make the voice let go of it.
      const std::shared_ptr<Sample> sample = voice->GetImplementation()->GetSample();
      if (sample && sample->playMode != PlayMode::NEVER)
        voice->Stop(Voice::StopMode::RELEASE, velocity);
    }
  }
  CollectFinishedVoices();
}

void Sampler::StopSample(std::int32_t slot, bool hard) {
  // Walks voices_, which stays as the constructor built it, because FadeOutVoice erases from
  // active_ and fading_ along the way.
  for (const std::unique_ptr<Voice>& voice : voices_) {
    Voice::VoiceImpl* implementation = voice->GetImplementation();
    if (implementation == nullptr) continue;
    const std::shared_ptr<Sample> sample = implementation->GetSample();
    if (!sample || sample->id != slot) continue;
    // Forgotten only when a voice with this sample is found; a later note-off then has no earlier
    // note to glide back to.
    heldNotes_.clear();
    FadeOutVoice(*voice, hard);
  }
  CollectFinishedVoices();
}

void Sampler::StopAll(bool hard) {
  for (const std::unique_ptr<Voice>& voice : voices_) {
    if (IsIdle(*voice)) continue;
    if (hard) {
      voice->Stop(Voice::StopMode::IMMEDIATE, 0.0f);
    } else if (!voice->GetStopFade().IsRunning()) {
      if (stoppedCallback_)
        stoppedCallback_(voice->GetImplementation()->GetSample(), *voice, false);
      voice->SetStoppedNotified(true);
      StartStopFade(*voice);
    }
    CollectFinishedVoices();
  }
  heldNotes_.clear();
}

void Sampler::CollectFinishedVoices() {
  for (std::vector<Voice*>* list : {&active_, &fading_}) {
    for (auto voice = list->begin(); voice != list->end();) {
      if (IsIdle(**voice)) {
        // Moving the pointer keeps each voice on one list, and free_ has room reserved for all of
        // them.
        free_.push_back(*voice);
        voice = list->erase(voice);
      } else {
        ++voice;
      }
    }
  }
}

void Sampler::SetSyncBpm(double bpm) {
  for (const std::unique_ptr<Voice>& voice : voices_)
    if (voice->GetImplementation()) voice->GetImplementation()->SetSyncBpm(bpm);
}

}  // namespace corvane::audio
