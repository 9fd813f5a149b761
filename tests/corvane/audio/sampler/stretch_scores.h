#pragma once
// Scores of time-stretched pads played through the sampler with standard voices, rendered in host
// blocks of any size with every event at its frame: chords struck in one block, re-strikes, steals,
// key and speed changes while playing, seeks, method switches, pitch bends, tempo sync and glides.
// The same score renders with the hops made ahead or each when due, so the two can be compared.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/musical_theory/tempo_map.h"
#include "voice_test_support.h"

namespace corvane::audio::test {

struct ScoreEvent {
  enum Kind { NOTE_ON, NOTE_OFF, PARAMETER, PITCH_BEND, SYNC_BPM };
  std::int64_t frame;
  Kind kind;
  std::int32_t target = 0;  // the note, or the sample's slot
  std::uint32_t index = 0;  // the parameter
  double value = 0.0;
};

struct StretchScore {
  double rate = 48000.0;
  std::int64_t frames = 0;
  std::uint32_t polyphony = 8;
  bool glide = false;
  bool sync = false;
  // Slot i plays note 60 + i; its values are copied afresh for every render.
  std::vector<std::shared_ptr<AudioCacheSample>> samples;
  std::vector<ScoreEvent> events;
};

struct RenderOptions {
  bool spreadHops = true;
  // Starts made ahead by a preparer, which has made the pads' own before the first block.
  bool startsAhead = false;
  // Called before every block and after the last one (on the rendering thread).
  std::function<void(std::int64_t first)> beforeBlock;
  std::function<void()> afterBlocks;
  // Hops made ahead go to the hop workers first.
  bool hopWorkers = true;
};

// Interleaved stereo output of the whole score.
inline std::vector<float> RenderScore(const StretchScore& score, std::uint64_t block,
                                      const RenderOptions& options) {
  StretchStartPreparer preparer(score.rate);
  Sampler sampler(2, static_cast<std::int32_t>(score.samples.size()), score.polyphony, 3,
                  [] { return std::make_unique<StandardVoice>(); });
  for (std::size_t i = 0; i < score.samples.size(); ++i) {
    const AudioCacheSample& from = *score.samples[i];
    auto sample = std::make_shared<AudioCacheSample>(from.GetAudioCache(), from.GetDefinition());
    sample->values = from.values;
    sample->id = static_cast<std::int32_t>(i);
    sample->nominalNote = static_cast<std::uint16_t>(60 + i);
    sample->lowNote = sample->highNote = static_cast<std::uint16_t>(60 + i);
    sample->SetTempoMap(from.GetTempoMap());
    if (options.startsAhead) preparer.Add(sample);
    sampler.AddSample(sample, static_cast<std::int32_t>(i));
  }
  if (score.glide) {
    sampler.SetMaxPolyphony(1);
    sampler.glideEnabled = true;
    sampler.glideDuration = 0.05;
    sampler.glideMode = GlideMode::TRIGGER;
  }
  sampler.Prepare(block, score.rate);
  for (const std::unique_ptr<Voice>& voice : sampler.GetVoices()) {
    auto* standard = dynamic_cast<StandardVoice*>(voice->GetImplementation());
    standard->GetPhaseVocoderSource().SetSpreadingHops(options.spreadHops);
    standard->GetPhaseVocoderSource().SetUsingHopWorkers(options.hopWorkers);
    standard->SetSync(score.sync);
  }
  preparer.WaitUntilIdle();
  AudioBuffer out(2, block);
  std::vector<float> result(static_cast<std::size_t>(score.frames) * 2);
  std::size_t next = 0;
  for (std::int64_t first = 0; first < score.frames; first += static_cast<std::int64_t>(block)) {
    if (options.beforeBlock) options.beforeBlock(first);
    const std::int64_t end = std::min(score.frames, first + static_cast<std::int64_t>(block));
    const AudioBufferView view = AudioBufferView::FrameRange(
        AudioBufferView(out), 0, static_cast<std::uint64_t>(end - first));
    for (std::int64_t at = first; at < end;) {
      for (; next < score.events.size() && score.events[next].frame <= at; ++next) {
        const ScoreEvent& e = score.events[next];
        switch (e.kind) {
          case ScoreEvent::NOTE_ON:
            sampler.NoteOn(static_cast<std::uint16_t>(e.target), static_cast<float>(e.value));
            break;
          case ScoreEvent::NOTE_OFF:
            sampler.NoteOff(static_cast<std::uint16_t>(e.target), 0.0f);
            break;
          case ScoreEvent::PARAMETER:
            sampler.SetSampleParameter(e.target, e.index, e.value);
            break;
          case ScoreEvent::PITCH_BEND:
            for (const std::unique_ptr<Voice>& voice : sampler.GetVoices())
              voice->GetImplementation()->SetPitchBend(e.value);
            break;
          case ScoreEvent::SYNC_BPM:
            sampler.SetSyncBpm(e.value);
            break;
        }
      }
      const std::int64_t pieceEnd =
          next < score.events.size() ? std::min(end, score.events[next].frame) : end;
      AudioBufferView piece = AudioBufferView::FrameRange(
          view, static_cast<std::uint64_t>(at - first), static_cast<std::uint64_t>(pieceEnd - at));
      sampler.GetMixer().Process(piece);
      sampler.CollectFinishedVoices();
      at = pieceEnd;
    }
    for (std::int64_t i = first; i < end; ++i) {
      result[2 * static_cast<std::size_t>(i)] = view.GetChannel(0)[i - first];
      result[2 * static_cast<std::size_t>(i) + 1] = view.GetChannel(1)[i - first];
    }
  }
  if (options.afterBlocks) options.afterBlocks();
  return result;
}

// Pads cut from one song, each set to the time stretch with its own key and speed (one plays
// backwards), struck together again and again while their settings change.
inline StretchScore PadsScore(const std::shared_ptr<AudioCacheSample>& song, double hostRate) {
  StretchScore score;
  score.rate = hostRate;
  score.frames = static_cast<std::int64_t>(1.2 * hostRate);
  const auto at = [&](double seconds) { return static_cast<std::int64_t>(seconds * hostRate); };
  const double keys[] = {3, -5, 7, 0, 12, 3};
  const double speeds[] = {1, 0.7, 1.6, 1.25, 1, 0.5};
  for (int i = 0; i < 6; ++i) {
    auto pad = std::make_shared<AudioCacheSample>(song->GetAudioCache(), song->GetDefinition());
    pad->values[P::START_POSITION] = i == 2 ? 2.5 : 0.3 * i;
    pad->values[P::END_POSITION] = i == 2 ? 1.2 : 0.3 * i + 1.5;
    pad->values[P::PITCH_SHIFTING_METHOD] = 0;
    pad->values[P::PITCH_SEMITONE_OFFSET] = keys[i];
    pad->values[P::PLAYBACK_SPEED] = speeds[i];
    pad->values[P::ATTACK] = 0.002;
    pad->values[P::RELEASE] = 0.02;
    score.samples.push_back(pad);
  }
  using E = ScoreEvent;
  for (double t : {0.01, 0.35, 0.7})
    for (int i = 0; i < 6; ++i) score.events.push_back({at(t), E::NOTE_ON, 60 + i, 0, 0.9});
  for (int i = 0; i < 6; ++i) score.events.push_back({at(0.3), E::NOTE_OFF, 60 + i, 0, 0});
  score.events.push_back({at(0.1), E::PARAMETER, 0, P::PLAYBACK_SPEED, 1.3});
  score.events.push_back({at(0.13), E::PARAMETER, 1, P::PITCH_SEMITONE_OFFSET, 2});
  score.events.push_back({at(0.2), E::PITCH_BEND, 0, 0, 0.25});
  score.events.push_back({at(0.2) + 7, E::PITCH_BEND, 0, 0, 0.0});
  score.events.push_back({at(0.45), E::PARAMETER, 4, P::SEEK_POSITION, 0.4});
  score.events.push_back({at(0.5), E::PARAMETER, 5, P::PITCH_SHIFTING_METHOD, 1});
  score.events.push_back({at(0.55), E::PARAMETER, 5, P::PITCH_SHIFTING_METHOD, 0});
  score.events.push_back({at(0.6), E::PARAMETER, 3, P::END_POSITION, 0.1});  // now backwards
  for (int i = 0; i < 12; ++i)  // more notes than voices: steals
    score.events.push_back({at(0.9) + 61 * i, E::NOTE_ON, 60 + i % 6, 0, 0.5});
  std::stable_sort(score.events.begin(), score.events.end(),
                   [](const ScoreEvent& a, const ScoreEvent& b) { return a.frame < b.frame; });
  return score;
}

// One pad in mono mode gliding between notes, with tempo sync following a map and host tempo
// changes.
inline StretchScore GlideAndSyncScore(const std::shared_ptr<AudioCacheSample>& song,
                                      double hostRate) {
  StretchScore score;
  score.rate = hostRate;
  score.frames = static_cast<std::int64_t>(1.0 * hostRate);
  score.glide = true;
  score.sync = true;
  const auto at = [&](double seconds) { return static_cast<std::int64_t>(seconds * hostRate); };
  auto map =
      std::make_shared<musical_theory::TempoMap>(100.0, 0.25, musical_theory::TimeSignature{4, 4});
  for (int i = 1; i < 12; ++i) map->AddTempoMarker(0.2 * i, 100.0 + 7 * (i % 3), 0.25);
  for (int i = 0; i < 2; ++i) {
    auto pad = std::make_shared<AudioCacheSample>(song->GetAudioCache(), song->GetDefinition());
    pad->values[P::START_POSITION] = 0.2 + i;
    pad->values[P::END_POSITION] = 2.2 + i;
    pad->values[P::PITCH_SHIFTING_METHOD] = 0;
    pad->values[P::PITCH_SEMITONE_OFFSET] = 3;
    pad->SetTempoMap(map);
    score.samples.push_back(pad);
  }
  using E = ScoreEvent;
  score.events = {{0, E::SYNC_BPM, 0, 0, 120.0},       {at(0.02), E::NOTE_ON, 60, 0, 1.0},
                  {at(0.25), E::NOTE_ON, 61, 0, 1.0},  {at(0.5), E::SYNC_BPM, 0, 0, 96.0},
                  {at(0.6), E::NOTE_OFF, 61, 0, 0.0},  {at(0.65), E::NOTE_ON, 60, 0, 1.0},
                  {at(0.8), E::PITCH_BEND, 0, 0, -0.5}};
  return score;
}

}  // namespace corvane::audio::test
