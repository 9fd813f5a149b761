#include "corvane/engine/pad_stretch_starts.h"

#include <algorithm>
#include <cstring>

namespace corvane::quillfin::engine {

using audio::StandardSampleDefinition;

const std::array<std::uint32_t, 6> PadStretchSettings::kParameters = {
    StandardSampleDefinition::START_POSITION,        StandardSampleDefinition::END_POSITION,
    StandardSampleDefinition::PITCH_SEMITONE_OFFSET, StandardSampleDefinition::PLAYBACK_SPEED,
    StandardSampleDefinition::PITCH_SHIFTING_METHOD, StandardSampleDefinition::REVERSE};

PadStretchSettings PadStretchSettings::Of(const audio::Sample& sample) {
  PadStretchSettings settings;
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    const std::uint32_t index = kParameters[i];
    settings.values[i] = index < sample.values.size() ? sample.values[index] : 0.0;
  }
  settings.nominalNote = sample.nominalNote;
  return settings;
}

bool PadStretchSettings::operator==(const PadStretchSettings& other) const {
  return nominalNote == other.nominalNote &&
         std::memcmp(values.data(), other.values.data(), sizeof(values)) == 0;
}

PadStretchStarts::~PadStretchStarts() {
  // The preparer's thread stops before the records go.
  preparer_.reset();
}

void PadStretchStarts::Add(const std::shared_ptr<audio::AudioCacheSample>& sample) {
  if (!sample || sample->GetStretchStarts()) return;
  sample->SetStretchStarts(std::make_shared<audio::StretchStartSlot>());
  auto settings =
      std::make_unique<audio::AudioCacheSample>(sample->GetAudioCache(), sample->GetDefinition());
  settings->values = sample->values;
  settings->id = sample->id;
  settings->nominalNote = sample->nominalNote;
  settings->velocityDivisor = sample->velocityDivisor;
  settings->SetTempoMap(sample->GetTempoMap());
  const std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [](const Record& record) { return record.sample.expired(); }),
                 records_.end());
  // Its start waits for the audio half's first report: the block that takes the sample also
  // applies the settings its pad gives it.
  records_.push_back({sample, std::move(settings), false});
}

void PadStretchStarts::Update(const audio::StretchStartSlot* slot,
                              const PadStretchSettings& settings) {
  if (slot == nullptr) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Record& record : records_) {
    const std::shared_ptr<audio::AudioCacheSample> sample = record.sample.lock();
    if (!sample || sample->GetStretchStarts() != slot) continue;
    audio::AudioCacheSample& copy = *record.settings;
    for (std::size_t i = 0; i < PadStretchSettings::kParameters.size(); ++i) {
      const std::uint32_t index = PadStretchSettings::kParameters[i];
      if (index < copy.values.size()) copy.values[index] = settings.values[i];
    }
    copy.nominalNote = settings.nominalNote;
    record.reported = true;
    if (preparer_) preparer_->Update(sample, copy);
    return;
  }
}

void PadStretchStarts::Prepare(double sampleRate) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (preparer_ && sampleRate == sampleRate_) return;
  // One preparer at a time fills the slots.
  preparer_.reset();
  sampleRate_ = sampleRate;
  if (!(sampleRate > 0.0)) return;
  preparer_ = std::make_unique<audio::StretchStartPreparer>(sampleRate);
  for (const Record& record : records_) {
    const std::shared_ptr<audio::AudioCacheSample> sample = record.sample.lock();
    if (sample && record.reported) preparer_->Update(sample, *record.settings);
  }
}

void PadStretchStarts::WaitUntilIdle() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (preparer_) preparer_->WaitUntilIdle();
}

}  // namespace corvane::quillfin::engine
