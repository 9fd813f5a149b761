#pragma once
// The metronome: while the sampler controller feeds it the song's play range of every block and
// the tempo map, it clicks each beat (a high sound on the first beat of a bar, a low one on the
// others) through a small graph of a metronome node and a sampler node, and reports the beat
// within the bar (0 ... 3) to the message thread through "MetronomeController.Main".

#include <cstdint>
#include <memory>
#include <utility>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/graph/event.h"
#include "corvane/audio/graph/graph.h"
#include "corvane/audio/graph/node.h"
#include "corvane/audio/graph/sample_metronome_node.h"
#include "corvane/audio/graph/sampler_node.h"
#include "corvane/core/noncopyable.h"
#include "corvane/engine/engine_queues.h"
#include "corvane/engine/pending_reports.h"
#include "corvane/engine/thread_segment.h"

namespace corvane::quillfin::engine {

class MetronomeController : private corvane::noncopyable {
 public:
  // The pair of click sounds, high first.
  using Sounds = std::pair<std::shared_ptr<audio::AudioCache>, std::shared_ptr<audio::AudioCache>>;

  static constexpr std::uint8_t kVelocity = 100;
  static constexpr double kClickGainDb = -6.0;

  // The message-thread half: writes the beat into the song's metronome group while one is set.
  class Main : public ThreadSegment {
   public:
    // Where the beat goes: the metronome group's "Beat" (the model side attaches it).
    class BeatReceiver {
     public:
      virtual ~BeatReceiver() = default;
      virtual void SetBeat(int beat) = 0;
    };

    Main() : ThreadSegment(kMetronomeControllerMainQueue) {}
    // Nothing while no group is set.
    void SetBeat(int beat);
    void SetMetronomeGroup(BeatReceiver* group) { group_ = group; }

   private:
    BeatReceiver* group_ = nullptr;
  };

  class Audio : public ThreadSegment, public audio::Node::Listener {
   public:
    Audio(MetronomeController& controller, const Sounds& sounds);
    ~Audio() override;

    void Prepare(std::uint64_t maxFrames, double sampleRate);
    void Release();
    // Renders the clicks of the block and adds them into the block's first two channels; a block
    // longer than prepared in pieces.
    void Process(audio::AudioBufferView block);
    // The sampler controller's transport and tempo-map events for the metronome node, pushed
    // before Process in the same block.
    void PushEvent(const audio::Event& event);

    void OnParameterChanged(std::int32_t nodeId, std::int32_t parameterId, double value) override;

    audio::Graph& GetGraph() { return graph_; }
    audio::SampleMetronomeNode& GetMetronomeNode() { return *metronomeNode_; }
    audio::SamplerNode& GetSamplerNode() { return *samplerNode_; }
    std::int32_t GetBeatParameterId() const { return beatParameterId_; }

   private:
    // No event for the graph, no note-off due and no click sounding: the graph would render
    // silence and change nothing.
    bool GraphIsIdle();

    MetronomeController* controller_;
    audio::Graph graph_;
    std::shared_ptr<audio::SampleMetronomeNode> metronomeNode_;
    std::shared_ptr<audio::SamplerNode> samplerNode_;
    audio::AudioBuffer output_;
    std::uint64_t preparedFrames_ = 0;
    // The song's range of the coming block, pushed before Process.
    audio::SampleTransportEvent transport_;
    bool hasTransport_ = false;
    std::int32_t beatParameterId_ = -1;
    PendingReportTable reports_;
    PendingReport<Main, int>* beat_;
  };

  explicit MetronomeController(const Sounds& sounds);
  ~MetronomeController();

  Main& GetMain() { return main_; }
  Audio& GetAudio() { return audio_; }

 private:
  Main main_;
  Audio audio_;
};

}  // namespace corvane::quillfin::engine
