/*
 * Plays pads and the source song through one sampler, where slots from 0 up to kPadCount are pads
 * and kSongSlot is the song. The outer class builds samples, holds the keep-alive list and owns
 * two halves, Main and Audio. Audio::Process calls Flush, cuts the block at its MIDI events, mixes
 * the voices between them and posts what happened to Main's queue through reports_. The playhead_
 * value outlives the voices: rendering, seeking and ending voices write it, and it tells where the
 * song resumes or where a new slice goes.
 */
#include "corvane/engine/sampler_controller.h"

#include <algorithm>
#include <cmath>

#include "corvane/audio/graph/event.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/engine/metronome_controller.h"
#include "corvane/engine/source_song_values.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;

// The sampler note of a slot: the pad's note, the song's 255, and 0 for anything else.
int SlotNote(int slot) {
  if (slot >= 0 && slot < kPadCount) return GetPadNotes()[slot];
  if (slot == SamplerController::kSongSlot) return SamplerController::kSongNote;
  return 0;
}

bool IsSlot(int slot) { return slot >= 0 && slot < SamplerController::kSlotCount; }

// The playhead of a voice's implementation, 0 without one.
double PlayheadOf(const audio::Voice& voice) {
  const audio::Voice::VoiceImpl* impl = voice.GetImplementation();
  return impl != nullptr ? impl->GetPlayhead() : 0.0;
}

}  // namespace

// Decides which notes start a sample, taking the sample's id as its slot. With -1 a sample answers
// just its own slot's note. Otherwise the chosen pad takes the whole MIDI range of 0 to 127, and a
// sample in another slot is moved out of reach.
void UpdateTriggerRange(audio::Sample& sample, int keyboardModePad) {
  const int slot = sample.id;
  if (keyboardModePad == -1) {
    const int note = SlotNote(slot);
    sample.nominalNote = static_cast<std::uint16_t>(note);
    sample.lowNote = sample.highNote = static_cast<std::uint16_t>(note);
  } else if (keyboardModePad == slot) {
    sample.nominalNote = 60;
    sample.lowNote = 0;
    sample.highNote = 127;
  } else {
    // MIDI notes end at 127, so a range of 128 to 128 matches none of them.
    sample.nominalNote = 128;
    sample.lowNote = sample.highNote = 128;
  }
}

// ---- the owner ----

SamplerController::SamplerController(int outputChannelCount, const MidiDistributor& midiDistributor,
                                     MetronomeController* metronome)
    : outputChannelCount_(outputChannelCount),
      midiDistributor_(&midiDistributor),
      audio_(*this, metronome) {}

// Audio's constructor reads outputChannelCount_ and Main's queue through the reference it is
// given, so both have to be initialised before audio_.
SamplerController::SamplerController(int outputChannelCount, const MidiDistributor& midiDistributor,
                                     MetronomeController* metronome, const Bindings& bindings)
    : outputChannelCount_(outputChannelCount),
      bindings_(bindings),
      midiDistributor_(&midiDistributor),
      audio_(*this, metronome) {
  // The audio half exists now: Main's binding pushes its first commands into its queue.
  main_.Bind(*this, bindings_);
}

// Main's shut-down writes into the model and lets go of the connections while the audio half
// still stands; then the audio half goes, then Main, then the keep-alive list.
SamplerController::~SamplerController() { main_.Shutdown(); }

// The sample is only built and set up here. It becomes playable when it is handed to the audio
// half's AddSample with a slot.
std::unique_ptr<audio::AudioCacheSample> SamplerController::MakeSample(
    std::shared_ptr<audio::AudioCache> audioCache,
    std::shared_ptr<const musical_theory::TempoMap> tempoMap) {
  auto sample = std::make_unique<audio::AudioCacheSample>(std::move(audioCache),
                                                          GetExtendedSampleDefinition());
  sample->SetParameter(StandardSampleDefinition::MINIMUM_ATTACK, 0.003);
  sample->SetParameter(StandardSampleDefinition::MINIMUM_RELEASE, 0.003);
  sample->SetParameter(StandardSampleDefinition::GAIN, 0.5);
  sample->velocityDivisor = static_cast<double>(kVelocityReference);
  sample->SetTempoMap(std::move(tempoMap));
  return sample;
}

void SamplerController::ReleaseUnusedKeepAlives() {
  // Samples the audio half removed come back through the sampler's release ring first.
  audio_.GetSampler().ReleaseRemovedSamples();
  // A use count of 1 means that this list holds the last reference, so erasing the entry frees the
  // object here, on the calling thread. With a second owner the count is at least 2 and the entry
  // stays for a later call.
  keepAliveList_.remove_if(
      [](const std::shared_ptr<const void>& entry) { return entry.use_count() == 1; });
}

std::size_t SamplerController::GetKeepAliveCount() const {
  return static_cast<std::size_t>(std::distance(keepAliveList_.begin(), keepAliveList_.end()));
}

void SamplerController::PrepareToPlay(int samplesPerBlockExpected, double sampleRate) {
  // A block size of 0 or less counts as 1. Cast directly, -1 would become an enormous unsigned
  // frame count.
  audio_.Prepare(static_cast<std::uint64_t>(std::max(samplesPerBlockExpected, 1)), sampleRate);
  stretchStarts_.Prepare(sampleRate);
}

// Reached through the reports that ReportStretchSettings posts, one registered for each pad in
// Audio's constructor.
void SamplerController::UpdateStretchStart(const audio::StretchStartSlot* slot,
                                           PadStretchSettings settings) {
  stretchStarts_.Update(slot, settings);
}

void SamplerController::ReleaseResources() { audio_.Release(); }

// ---- Audio ----

SamplerController::Audio::Audio(SamplerController& controller, MetronomeController* metronome)
    : ThreadSegment(kSamplerControllerAudioQueue),
      controller_(&controller),
      metronome_(metronome),
      sampler_(std::make_unique<audio::Sampler>(2 * controller.outputChannelCount_, kSlotCount,
                                                kPolyphony, kFadeVoices,
                                                [] { return std::make_unique<ExtendedVoice>(); })),
      reports_(controller.main_.GetQueue(), kReportCapacity) {
  Main* main = &controller.main_;
  // The reports are registered once, here. While a block is rendered they are merely posted to
  // through the kept pointers.
  playingSlice_ = &reports_.Add(&Main::ReportPlayingSlice, main);
  lastMidiNote_ = &reports_.Add(&Main::SetLastMidiNote, main);
  for (auto& pad : emptyPads_) pad = &reports_.Add(&Main::PlaceSliceOnEmptyPad, main);
  for (auto& pad : stretchReports_)
    pad = &reports_.Add(&SamplerController::UpdateStretchStart, &controller);
  sampler_->SetVoiceStartedCallback([this](const std::shared_ptr<audio::Sample>& sample,
                                           audio::Voice& voice) { OnVoiceStarted(sample, voice); });
  sampler_->SetVoiceStolenCallback([this](const std::shared_ptr<audio::Sample>& sample,
                                          audio::Voice& voice,
                                          bool) { OnVoiceEnded(sample, voice); });
}

SamplerController::Audio::~Audio() {
  // Both callbacks capture this and post to reports_. They are cleared before the sampler goes, so
  // a voice ended by its destruction reports nothing.
  sampler_->SetVoiceStartedCallback(nullptr);
  sampler_->SetVoiceStolenCallback(nullptr);
  sampler_.reset();
}

void SamplerController::Audio::Prepare(std::uint64_t maxFrames, double sampleRate) {
  sampleRate_ = sampleRate;
  sampler_->Prepare(maxFrames, sampleRate);
}

void SamplerController::Audio::Release() { sampler_->Reset(); }

void SamplerController::Audio::Process(audio::AudioBufferView output) {
  if (BlockStartHook* hook = controller_->blockStartHook_.load()) hook->OnBlockStart();
  started_ = true;
  Flush();
  // Taken before any audio of the block is mixed, and compared after the loop with the position
  // then reached.
  const double start = MetronomePosition();

  // The block split: audio up to each event's frame, then the event; events outside the block are
  // held at its nearest end.
  const std::uint64_t frames = output.GetNumFrames();
  MidiDistributor::MidiEventSequence sequence(controller_->midiDistributor_->GetCurrentBuffer(),
                                              controller_->midiDistributor_->GetRoutes());
  std::uint64_t position = 0;
  MidiEvent event;
  while (sequence.Next(event)) {
    // With 512 frames and events at 100, 100 and 600, frames 0 to 99 are mixed, both events at 100
    // are handled with no audio between them, frames 100 to 511 follow, and the last event is
    // handled at 512. An event placed earlier than the current position is handled there, as
    // position never moves back.
    const std::uint64_t at = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(event.samplePosition, 0)), frames);
    if (at > position) {
      HandleMidiMessage(output, position, at - position, nullptr);
      position = at;
    }
    HandleMidiMessage(output, position, 0, &event);
  }
  if (position < frames) HandleMidiMessage(output, position, frames - position, nullptr);

  const std::vector<audio::Voice*>& active = sampler_->GetActiveVoices();
  // With no active voice the value is left alone, so it keeps the place where playback was parked.
  if (!active.empty()) controller_->playhead_.exchange(PlayheadOf(*active.back()));

  const double end = MetronomePosition();
  // The metronome hears of a block only if the position advanced, say from 1.00 to 1.01. A voice
  // that ended gives an end of 0, and standing still or jumping back sends nothing either.
  if (metronome_ != nullptr && start < end)
    metronome_->GetAudio().PushEvent(
        audio::Event::Make(0, audio::SampleTransportEvent{start, end}));
  ReportStretchSettings();
  reports_.EndBlock();
}

// Runs in each block, so it first compares the sampler's change counter and leaves if nothing
// moved. SetKeyboardModeIndex writes note ranges straight into the samples and therefore raises
// triggersChanged_ itself.
void SamplerController::Audio::ReportStretchSettings() {
  const std::uint64_t changes = sampler_->GetSettingsChanges();
  if (changes == reportedChanges_ && !triggersChanged_) return;
  reportedChanges_ = changes;
  triggersChanged_ = false;
  for (int pad = 0; pad < kPadCount; ++pad) {
    const std::size_t index = static_cast<std::size_t>(pad);
    const std::shared_ptr<audio::Sample>& sample = sampler_->FindSample(pad);
    // The cast gives null both for an empty pad and for a sample of another type, and such a pad
    // has no slot to report.
    const auto* cacheSample = dynamic_cast<const audio::AudioCacheSample*>(sample.get());
    const audio::StretchStartSlot* slot =
        cacheSample != nullptr ? cacheSample->GetStretchStarts() : nullptr;
    if (slot == nullptr) {
      // Forgetting the slot makes the pad be reported again when a slot returns, even at the same
      // address with equal settings.
      reportedSlots_[index] = nullptr;
      continue;
    }
    const PadStretchSettings settings = PadStretchSettings::Of(*sample);
    // Both must match to skip the report: a new sample with the old settings has a new slot that
    // has not been told of them.
    if (slot == reportedSlots_[index] && settings == reportedSettings_[index]) continue;
    reportedSlots_[index] = slot;
    reportedSettings_[index] = settings;
    reports_.Post(*stretchReports_[index], slot, settings);
  }
}

// Handles the event first and then mixes count frames from start. Either part may be absent: a
// null event means audio alone, a count of 0 the event alone.
void SamplerController::Audio::HandleMidiMessage(const audio::AudioBufferView& output,
                                                 std::uint64_t start, std::uint64_t count,
                                                 const MidiEvent* event) {
  if (event != nullptr) HandleNote(*event);
  if (count == 0) return;
  audio::AudioBufferView piece = audio::AudioBufferView::FrameRange(output, start, count);
  sampler_->GetMixer().Process(piece);
  // Collecting after each piece, not once a block, means that the next event of the same block is
  // handled with the finished voices already collected.
  sampler_->CollectFinishedVoices();
}

void SamplerController::Audio::HandleNote(const MidiEvent& event) {
  // Note messages are read only whole: status, note and velocity.
  if (event.size < 3) return;
  // The low four bits are the MIDI channel. Masking them off makes 0x93 count as 0x90, so notes
  // are taken from any channel.
  const std::uint8_t status = event.data[0] & 0xF0;
  const int note = event.data[1];
  const int velocity = event.data[2];
  // By the MIDI standard a note-on with velocity 0 is a note-off.
  const bool noteOn = status == 0x90 && velocity != 0;
  const bool noteOff = status == 0x80 || (status == 0x90 && velocity == 0);
  if (noteOn) {
    // In keyboard mode any note belongs to the chosen pad; otherwise the note has to be one of the
    // pads' own, and -1 means that it is not.
    const int pad = keyboardModePad_ != -1 ? keyboardModePad_ : PadOfNote(note);
    bool isPad = false;
    if (pad != -1) {
      isPad = true;
      // A note for an empty pad asks Main to place a slice there at the current playhead. In
      // keyboard mode the note goes to the sampler even if the pad is empty, so playing the
      // keyboard places no slices.
      if (sampler_->FindSample(pad) || keyboardModePad_ != -1) {
        sampler_->NoteOn(static_cast<std::uint16_t>(note),
                         NoteOnGain(static_cast<float>(velocity) / 127.0f));
      } else {
        reports_.Post(*emptyPads_[pad], pad, controller_->playhead_.load(), true);
      }
    }
    reports_.Post(*lastMidiNote_, static_cast<unsigned>(note), isPad);
  } else if (noteOff) {
    // Sent for any note, without looking up a pad, so a release also gets through after the
    // keyboard mode has changed under a held note.
    sampler_->NoteOff(static_cast<std::uint16_t>(note),
                      NoteOffGain(static_cast<float>(velocity) / 127.0f));
  }
}

float SamplerController::Audio::NoteOnGain(float velocity) const {
  // Without velocity sensitivity a note sounds as if struck at 100 of 127, about 0.79. NoteOffGain
  // uses 64 of 127, about 0.5, in the same way.
  return velocitySensitive_ ? velocity : 100.0f / 127.0f;
}

float SamplerController::Audio::NoteOffGain(float velocity) const {
  return velocitySensitive_ ? velocity : 64.0f / 127.0f;
}

void SamplerController::Audio::PadOn(int slot, float velocity) {
  if (!IsSlot(slot)) return;
  const std::shared_ptr<audio::Sample>& song = sampler_->FindSample(kSongSlot);
  if (slot == kSongSlot && !song) return;
  sampler_->NoteOn(static_cast<std::uint16_t>(SlotNote(slot)), NoteOnGain(velocity));
  if (slot != kSongSlot) return;
  // The song resumes where it was parked, or from its start once it had reached its end.
  const double rate = song->GetSampleRate();
  const double h = controller_->playhead_.load();
  // Compared in whole frames. For a song of 10 s at 44100 Hz, a playhead of 4.0 resumes at 4.0,
  // while 10.0 gives frame 441000, which is not below the end, and so starts again from 0.
  const double resume = std::floor(h * rate) < std::floor(song->GetDuration() * rate) ? h : 0.0;
  sampler_->SetSampleParameter(kSongSlot, StandardSampleDefinition::SEEK_POSITION, resume);
}

void SamplerController::Audio::PadOff(int slot, float velocity, StopType type) {
  if (!IsSlot(slot)) return;
  // A release travels as a note-off and so falls under the pad's IGNORE_NOTE_OFF parameter. The
  // other types address the slot itself and do not depend on its note.
  if (type == StopType::RELEASE) {
    sampler_->NoteOff(static_cast<std::uint16_t>(SlotNote(slot)), NoteOffGain(velocity));
  } else {
    sampler_->StopSample(slot, type == StopType::IMMEDIATE);
  }
}

void SamplerController::Audio::StopAll(bool immediate) { sampler_->StopAll(immediate); }

void SamplerController::Audio::SetOutputChannel(int slot, unsigned channel) {
  // An output is a stereo pair: output 3 starts at sampler channel 6 and takes two channels. This
  // matches the sampler being built with twice outputChannelCount_ channels.
  sampler_->SetSampleOutputChannel(slot, {static_cast<std::int32_t>(2 * channel), 2});
}

void SamplerController::Audio::AddSample(std::shared_ptr<audio::Sample> sample, int slot) {
  sampler_->AddSample(std::move(sample), slot);
}

void SamplerController::Audio::RemoveSample(int slot) { sampler_->RemoveSample(slot); }

void SamplerController::Audio::SetSampleParameter(int slot, StandardSampleDefinition::Parameter id,
                                                  double value) {
  sampler_->SetSampleParameter(slot, id, value);
}

void SamplerController::Audio::SetSampleParameter(int slot, ExtendedSampleDefinition::Parameter id,
                                                  double value) {
  sampler_->SetSampleParameter(slot, id, value);
}

void SamplerController::Audio::UpdateGlide() {
  // Glide needs both keyboard mode and the mono voice count, so the setters of either one call
  // this after their change.
  sampler_->glideEnabled = keyboardModePad_ != -1 && sampler_->GetMaxPolyphony() == monoVoiceCount_;
}

void SamplerController::Audio::SetKeyboardModeIndex(int pad) {
  keyboardModePad_ = pad;
  triggersChanged_ = true;
  // The loop stops short of the song, which keeps its note. PadOn can therefore still start the
  // song in keyboard mode.
  for (int slot = 0; slot < kPadCount; ++slot) {
    if (const std::shared_ptr<audio::Sample>& sample = sampler_->FindSample(slot))
      UpdateTriggerRange(*sample, pad);
  }
  UpdateGlide();
}

void SamplerController::Audio::SetSync(bool sync) {
  // Goes over idle voices as well as active ones, so that a note started later finds the setting
  // in place.
  for (const std::unique_ptr<audio::Voice>& voice : sampler_->GetVoices())
    voice->GetImplementation()->SetSync(sync);
}

void SamplerController::Audio::SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) {
  sampler_->ForEachSample([&map](audio::Sample& sample) {
    if (auto* cacheSample = dynamic_cast<audio::AudioCacheSample*>(&sample))
      cacheSample->SetTempoMap(map);
  });
  // Voices already sounding get the new map as well as the samples. The metronome comes last
  // because the map is moved into that call.
  for (audio::Voice* voice : sampler_->GetActiveVoices()) voice->SetTempoMap(map);
  SetMetronomeTempoMap(std::move(map));
}

void SamplerController::Audio::SetMetronomeTempoMap(
    std::shared_ptr<const musical_theory::TempoMap> map) {
  if (metronome_ != nullptr)
    metronome_->GetAudio().PushEvent(
        audio::Event::Make(0, audio::SetMetronomeTempoMapEvent{std::move(map)}));
}

void SamplerController::Audio::SetGlideDuration(double seconds) {
  // A negative duration leaves the old one in force, and so does NaN, for which the comparison is
  // false.
  if (seconds >= 0.0) sampler_->glideDuration = seconds;
}

void SamplerController::Audio::SetGlideMode(audio::GlideMode mode) {
  // Voices are told to stop before the mode changes, so that notes begun under the old mode are
  // not carried on under the new one. SetMomentary and SetPolyphonicMode stop them too.
  sampler_->StopAll(false);
  sampler_->glideMode = mode;
}

void SamplerController::Audio::SetMomentary(bool momentary) {
  momentary_ = momentary;
  sampler_->StopAll(false);
  // Only pads follow the momentary mode; the song's handling of note-offs is left as it is.
  for (int slot = 0; slot < kPadCount; ++slot) {
    if (sampler_->FindSample(slot))
      sampler_->SetSampleParameter(slot, StandardSampleDefinition::IGNORE_NOTE_OFF,
                                   momentary ? 0.0 : 1.0);
  }
}

void SamplerController::Audio::SetPolyphonicMode(bool polyphonic) {
  sampler_->StopAll(false);
  const std::uint32_t wanted = polyphonic ? polyVoiceCount_ : monoVoiceCount_;
  sampler_->SetMaxPolyphony(wanted);
  UpdateGlide();
}

void SamplerController::Audio::SetPitchShiftingMethod(audio::PitchShiftingMethod method) {
  // Unlike the momentary mode, this reaches the song's slot too.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (sampler_->FindSample(slot))
      sampler_->SetSampleParameter(slot, StandardSampleDefinition::PITCH_SHIFTING_METHOD,
                                   static_cast<double>(method));
  }
}

void SamplerController::Audio::SetVelocitySensitive(bool sensitive) {
  velocitySensitive_ = sensitive;
}

void SamplerController::Audio::Seek(double seconds, bool keepPlayhead) {
  // Written even when nothing is playing, so that the next PadOn of the song starts from the place
  // sought.
  if (!keepPlayhead) controller_->playhead_.exchange(seconds);
  if (lastPlayingSlot_ == -1) return;
  // Tells OnVoiceEnded that the user has moved the playhead, so that a momentary pad does not send
  // it back to the slice's start.
  playheadMoved_ = true;
  sampler_->SetSampleParameter(lastPlayingSlot_, StandardSampleDefinition::ADSR_ON, 0.0);
  sampler_->SetSampleParameter(lastPlayingSlot_, StandardSampleDefinition::SEEK_POSITION, seconds);
}

void SamplerController::Audio::SetMetronomeSlot(int slot) { metronomeSlot_ = slot; }

// Returns a position only while exactly one voice is active and it plays the metronome's slot.
// Otherwise the result is 0, so with two voices sounding Process sees 0 before and after and sends
// no transport event.
double SamplerController::Audio::MetronomePosition() const {
  const std::vector<audio::Voice*>& active = sampler_->GetActiveVoices();
  if (active.size() != 1 || metronomeSlot_ == -1) return 0.0;
  const audio::Voice::VoiceImpl* impl = active.front()->GetImplementation();
  if (impl == nullptr || !impl->GetSample() || impl->GetSample()->id != metronomeSlot_) return 0.0;
  return impl->GetPlayhead();
}

void SamplerController::Audio::OnVoiceStarted(const std::shared_ptr<audio::Sample>& sample,
                                              audio::Voice& voice) {
  // A seek counts only for the voice it was made in, so a new voice starts with the flag cleared.
  playheadMoved_ = false;
  lastPlayingSlot_ = sample ? sample->id : -1;
  reports_.Post(*playingSlice_, lastPlayingSlot_, PlayheadOf(voice));
}

void SamplerController::Audio::OnVoiceEnded(const std::shared_ptr<audio::Sample>& sample,
                                            audio::Voice& voice) {
  double position = PlayheadOf(voice);
  // In momentary mode a pad's playhead returns to the slice's start: a slice starting at 12.0 and
  // stopped at 13.5 leaves 12.0, where otherwise 13.5 stays. The song, or a pad after a seek,
  // keeps the position reached. The size test guards the index.
  if (sample && sample->id != kSongSlot && momentary_ && !playheadMoved_ &&
      sample->values.size() > StandardSampleDefinition::START_POSITION)
    position = sample->values[StandardSampleDefinition::START_POSITION];

  const std::vector<audio::Voice*>& active = sampler_->GetActiveVoices();
  if (active.size() > 1) {
    // Looks from the back of the list for a voice that is still sounding. The first one found
    // takes over as the playing slot, and the ended voice's position is then not written.
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
      audio::Voice* other = *it;
      if (other == &voice || other->IsFadingOut()) continue;
      const audio::Voice::VoiceImpl* impl = other->GetImplementation();
      if (impl == nullptr || !impl->GetSample()) continue;
      lastPlayingSlot_ = impl->GetSample()->id;
      reports_.Post(*playingSlice_, lastPlayingSlot_, impl->GetPlayhead());
      return;
    }
  }
  controller_->playhead_.exchange(position);
  lastPlayingSlot_ = -1;
  // A slot of -1 reports that nothing is playing, together with the place where playback was
  // parked.
  reports_.Post(*playingSlice_, -1, position);
}

}  // namespace corvane::quillfin::engine
