#include "corvane/engine/metronome_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/standard_voice.h"

namespace corvane::quillfin::engine {
namespace {

using audio::StandardSampleDefinition;

constexpr std::int32_t kMetronomeNodeId = 0;
constexpr std::int32_t kSamplerNodeId = 1;

// A click sound as a sample of the sampler node: its own note, at its own pitch, to its end.
std::shared_ptr<audio::AudioCacheSample> ClickSample(std::shared_ptr<audio::AudioCache> sound,
                                                     std::int32_t id) {
  auto sample = std::make_shared<audio::AudioCacheSample>(std::move(sound),
                                                          audio::GetDefaultSampleDefinition());
  sample->id = id;
  sample->nominalNote = static_cast<std::uint16_t>(id);
  sample->lowNote = sample->highNote = static_cast<std::uint16_t>(id);
  sample->values[StandardSampleDefinition::START_POSITION] = 0.0;
  sample->values[StandardSampleDefinition::END_POSITION] = sample->GetDuration();
  sample->values[StandardSampleDefinition::PITCH_SHIFTING_METHOD] =
      static_cast<double>(audio::PitchShiftingMethod::RESAMPLER);
  sample->values[StandardSampleDefinition::GAIN] =
      std::pow(10.0, MetronomeController::kClickGainDb / 20.0);
  sample->values[StandardSampleDefinition::IGNORE_NOTE_OFF] = 1.0;
  return sample;
}

}  // namespace

void MetronomeController::Main::SetBeat(int beat) {
  if (group_ != nullptr) group_->SetBeat(beat);
}

MetronomeController::Audio::Audio(MetronomeController& controller, const Sounds& sounds)
    : ThreadSegment(kMetronomeControllerAudioQueue),
      controller_(&controller),
      metronomeNode_(std::make_shared<audio::SampleMetronomeNode>(kMetronomeNodeId, "MetronomeNode",
                                                                  kVelocity)),
      samplerNode_(std::make_shared<audio::SamplerNode>(
          kSamplerNodeId, "SamplerNode", 2, 1, 3,
          [] { return std::make_unique<audio::StandardVoice>(); },
          audio::GetDefaultSampleDefinition())),
      reports_(controller.main_.GetQueue(), 1),
      beat_(&reports_.Add(&Main::SetBeat, &controller.main_)) {
  graph_.AddNode(metronomeNode_);
  graph_.AddNode(samplerNode_);
  graph_.Connect({kMetronomeNodeId, 0, kSamplerNodeId, 0, audio::Graph::ConnectionKind::EVENT});
  if (sounds.first) samplerNode_->AddSample(ClickSample(sounds.first, 0));
  if (sounds.second) samplerNode_->AddSample(ClickSample(sounds.second, 1));
  metronomeNode_->SetListener(this);
  for (const audio::Node::ParameterInfo& parameter : metronomeNode_->GetParameters()) {
    if (parameter.name == "Beat") beatParameterId_ = parameter.id;
  }
}

MetronomeController::Audio::~Audio() { metronomeNode_->SetListener(nullptr); }

void MetronomeController::Audio::Prepare(std::uint64_t maxFrames, double sampleRate) {
  output_.Allocate(2, maxFrames);
  preparedFrames_ = maxFrames;
  graph_.Prepare(maxFrames, sampleRate);
}

void MetronomeController::Audio::Release() {
  hasTransport_ = false;
  graph_.Reset();
  graph_.ForEachNode([this](audio::Node& node) {
    if (audio::EventLists* lists = graph_.GetEventBuffer().Find(node.GetId())) lists->Clear();
  });
}

void MetronomeController::Audio::PushEvent(const audio::Event& event) {
  // The song's range of the block waits for Process, which may cut the block into pieces; two
  // ranges before one block join into one.
  if (event.Is<audio::SampleTransportEvent>()) {
    const auto& range = event.As<audio::SampleTransportEvent>();
    if (!hasTransport_) transport_.start = range.start;
    transport_.end = range.end;
    hasTransport_ = true;
    return;
  }
  graph_.GetEventBuffer().Push(kMetronomeNodeId, event);
}

void MetronomeController::Audio::Process(audio::AudioBufferView block) {
  Flush();
  const std::uint64_t frames = block.GetNumFrames();
  const std::uint64_t channels = std::min<std::uint64_t>(2, block.GetNumChannels());
  // A block longer than prepared is rendered in prepared pieces, the song's range shared out
  // over them in proportion (a block within the prepared size is one piece with the whole range).
  for (std::uint64_t first = 0; preparedFrames_ > 0 && first < frames; first += preparedFrames_) {
    const std::uint64_t count = std::min(preparedFrames_, frames - first);
    if (hasTransport_) {
      const double span = transport_.end - transport_.start;
      const auto at = [&](std::uint64_t frame) {
        return frame == 0        ? transport_.start
               : frame == frames ? transport_.end
                                 : transport_.start + span * static_cast<double>(frame) /
                                                          static_cast<double>(frames);
      };
      graph_.GetEventBuffer().Push(
          kMetronomeNodeId,
          audio::Event::Make(0, audio::SampleTransportEvent{at(first), at(first + count)}));
    }
    if (GraphIsIdle()) {
      // The silence the graph would give, added all the same (a sum with zero is no copy).
      for (std::uint64_t c = 0; c < channels; ++c) {
        std::memset(output_.GetChannel(c), 0, count * sizeof(float));
        audio::AddSamples(block.GetChannel(c) + first, output_.GetChannel(c), count);
      }
      continue;
    }
    audio::AudioBufferView view =
        audio::AudioBufferView::FrameRange(audio::AudioBufferView(output_), 0, count);
    graph_.Process(view);
    for (std::uint64_t c = 0; c < channels; ++c)
      audio::AddSamples(block.GetChannel(c) + first, view.GetChannel(c), count);
  }
  hasTransport_ = false;
  reports_.EndBlock();
}

bool MetronomeController::Audio::GraphIsIdle() {
  if (metronomeNode_->HasPendingNoteOff()) return false;
  for (const std::int32_t node : {kMetronomeNodeId, kSamplerNodeId}) {
    const audio::EventLists* lists = graph_.GetEventBuffer().Find(node);
    if (lists == nullptr || !lists->input.empty()) return false;
  }
  audio::Sampler& sampler = samplerNode_->GetSampler();
  return sampler.GetActiveVoices().empty() && sampler.GetFadingVoices().empty() &&
         !sampler.GetMixer().GetFade().IsRunning();
}

void MetronomeController::Audio::OnParameterChanged(std::int32_t nodeId, std::int32_t parameterId,
                                                    double value) {
  if (nodeId != kMetronomeNodeId || parameterId != beatParameterId_) return;
  reports_.Post(*beat_, static_cast<int>(value));
}

MetronomeController::MetronomeController(const Sounds& sounds) : audio_(*this, sounds) {}

MetronomeController::~MetronomeController() = default;

}  // namespace corvane::quillfin::engine
