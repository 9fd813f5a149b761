/*
 * Tests set the public script fields, hand the voice to the code that drives it, and read back the
 * call record and the last arguments. Start and StartAt set the state to PLAYING and zero the
 * played count, which Render advances and compares with endAfter to end the voice. Release ends it
 * only when endOnRelease is set, and Stop returns it to IDLE. The calls that drive the voice go
 * into the record in order, while the const getters leave no trace there.
 */
#pragma once
// A fake voice implementation for the voice, mixer and sampler tests: it records every call it
// receives, plays a constant level, and ends after a scripted number of frames. Its call record is
// preallocated, so recording allocates nothing on the audio thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/audio/sampler/sample.h"
#include "corvane/audio/sampler/voice.h"

namespace corvane::audio::test {

// A sample without audio, of a given length.
class FakeSample : public Sample {
 public:
  explicit FakeSample(std::int64_t frames = 48000, double rate = 48000.0)
      : Sample(GetDefaultSampleDefinition()), frames_(frames), rate_(rate) {}
  std::int64_t GetNumFrames() const override { return frames_; }
  double GetSampleRate() const override { return rate_; }
  double GetDuration() const override {
    // A rate of zero or below gives a duration of 0 instead of a division by zero; the defaults
    // give 48000 / 48000 = 1 second.
    return rate_ > 0 ? static_cast<double>(frames_) / rate_ : 0.0;
  }

 private:
  std::int64_t frames_;
  double rate_;
};

class ScriptedVoice : public Voice::VoiceImpl {
 public:
  // The values index the table in Name, so a new call needs its string at the same position there.
  enum Call : int {
    START,
    RELEASE,
    STOP,
    START_AT,
    SET_PARAMETER,
    SET_SYNC,
    SET_SYNC_BPM,
    SET_TRANSPOSE,
    GLIDE_FROM,
    SET_TEMPO_MAP,
    SET_PITCH_BEND,
    PREPARE,
    RENDER,
    RESET,
  };
  static const char* Name(Call call) {
    static const char* const names[] = {
        "Start",        "Release",    "Stop",         "StartAt",   "SetParameter",
        "SetSync",      "SetSyncBpm", "SetTranspose", "GlideFrom", "SetTempoMap",
        "SetPitchBend", "Prepare",    "Render",       "Reset"};
    return names[call];
  }

  explicit ScriptedVoice(float level = 1.0f) : level(level) {}

  void Start(const std::shared_ptr<Sample>& s, int n, double v) override {
    Record(START);
    sample = s;
    note = n;
    velocity = v;
    state = PLAYING;
    played = 0;
  }
  // Without endOnRelease the state stays as it was, so a released voice plays on until endAfter or
  // Stop.
  void Release(double v) override {
    Record(RELEASE);
    releaseVelocity = v;
    if (endOnRelease) state = FINISHED;
  }
  // Lets go of the sample, but note, velocity and played keep their last values for a test to
  // read.
  void Stop() override {
    Record(STOP);
    sample.reset();
    state = IDLE;
  }
  // The four positions are dropped and velocity keeps its earlier value.
  void StartAt(const std::shared_ptr<Sample>& s, int n, std::int64_t, std::int64_t, std::int64_t,
               std::int64_t) override {
    Record(START_AT);
    sample = s;
    note = n;
    state = PLAYING;
    played = 0;
  }
  std::shared_ptr<Sample> GetSample() const override { return sample; }
  int GetState() const override { return state; }
  // Seconds at a fixed 48 kHz, whatever rate Prepare received: 24000 frames played read as 0.5.
  double GetPlayhead() const override { return static_cast<double>(played) / 48000.0; }
  bool IgnoresNoteOff() const override { return ignoresNoteOff; }
  double GetParameter(std::uint32_t index) const override {
    return index < parameterValues.size() ? parameterValues[index] : 0.0;
  }
  void SetParameter(std::uint32_t index, double value) override {
    Record(SET_PARAMETER);
    // An index past the end changes nothing, yet the call is still recorded.
    if (index < parameterValues.size()) parameterValues[index] = value;
  }
  void SetSync(bool on) override {
    Record(SET_SYNC);
    sync = on;
  }
  void SetSyncBpm(double bpm) override {
    Record(SET_SYNC_BPM);
    syncBpm = bpm;
  }
  std::int32_t GetTranspose() const override { return transpose; }
  void SetTranspose(std::int32_t semitones) override {
    Record(SET_TRANSPOSE);
    transpose = semitones;
  }
  void GlideFrom(VoiceImpl& other, int n, double seconds) override {
    Record(GLIDE_FROM);
    // Kept as a plain pointer without ownership, so it is valid only as long as the other voice
    // lives.
    glideSource = &other;
    glideNote = n;
    glideSeconds = seconds;
  }
  void SetTempoMap(std::shared_ptr<const musical_theory::TempoMap> map) override {
    Record(SET_TEMPO_MAP);
    tempoMap = std::move(map);
  }
  void SetPitchBend(double value) override {
    Record(SET_PITCH_BEND);
    pitchBend = value;
  }
  void Prepare(std::uint64_t maxFrames, double rate) override {
    Record(PREPARE);
    preparedFrames = maxFrames;
    preparedRate = rate;
  }
  // Writes the level into every channel; reaches state 3 (or 2 when endWhileHeld) once endAfter
  // frames have played.
  void Render(AudioBufferView& view) override {
    Record(RENDER);
    lastRenderFrames = view.GetNumFrames();
    lastRenderChannels = view.GetNumChannels();
    for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c)
      for (std::uint64_t i = 0; i < view.GetNumFrames(); ++i) view.GetChannel(c)[i] = level;
    played += static_cast<std::int64_t>(view.GetNumFrames());
    // The end is noticed per block, after the whole view is filled: with endAfter 100 and blocks
    // of 64, the second block reaches 128, ends the voice and still holds the level throughout.
    if (endAfter >= 0 && played >= endAfter) state = endWhileHeld ? END_WHILE_HELD : FINISHED;
  }
  void Reset() override { Record(RESET); }

  int Count(Call call) const {
    int n = 0;
    for (std::size_t i = 0; i < numCalls; ++i) n += calls[i] == call;
    return n;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < numCalls; ++i) names.push_back(Name(calls[i]));
    return names;
  }
  void ClearCalls() { numCalls = 0; }

  // Script.
  float level;
  bool ignoresNoteOff = false;
  bool endOnRelease = false;
  bool endWhileHeld = false;
  // Negative means the voice never ends by itself; 0 ends it on the first Render.
  std::int64_t endAfter = -1;

  // What it was given.
  std::shared_ptr<Sample> sample;
  int state = IDLE;
  int note = -1;
  // The -1 tells a voice that was never released from one released at velocity 0.
  double velocity = 0, releaseVelocity = -1;
  std::int64_t played = 0;
  bool sync = false;
  double syncBpm = 0, glideSeconds = 0, pitchBend = 0;
  std::int32_t transpose = 0;
  VoiceImpl* glideSource = nullptr;
  int glideNote = -1;
  std::shared_ptr<const musical_theory::TempoMap> tempoMap;
  std::uint64_t preparedFrames = 0, lastRenderFrames = 0, lastRenderChannels = 0;
  double preparedRate = 0;

 private:
  void Record(Call call) {
    // Once 4096 calls are held, further ones are dropped silently and Count stops growing, so a
    // long run needs ClearCalls in between.
    if (numCalls < calls.size()) calls[numCalls++] = call;
  }
  std::array<Call, 4096> calls{};
  std::size_t numCalls = 0;
};

}  // namespace corvane::audio::test
