// corvane-render [--rt-check] SCORE.json OUT.wav
// Plays the samples of SCORE.json through the sampler with standard voices (the score's polyphony,
// 3 fade voices) in host blocks, every event at its frame, with the metronome graph clicking along
// when the score asks for it, and writes the output channels as a 32-bit float WAV file.
//
// SCORE.json: {"rate", "block", "seconds", "outputs" (2), "polyphony" (16), "samples": [{"file",
// "nominal_note", "note_low", "note_high", "velocity_low", "velocity_high", "polyphonic",
// "output_channel", "parameters": {name: value}}], "events": [{"time", "note_on", "velocity"} |
// {"time", "note_off"} | {"time", "parameter", "sample", "value"}], "metronome": {"bpm",
// "numerator", "denominator"}}. Unknown keys are errors. A relative "file" lies in the score's
// folder.
//
// --rt-check renders on a thread of its own and, after 10 warm-up blocks, counts allocations, frees
// and locks there; one JSON line on standard error reports them with the worst block time.
// Exit status: 0 done, 1 bad arguments, 2 bad score or unreadable file, 4 a count is not 0.
#include <glog/logging.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/driver.h"
#include "common/wav_file.h"
#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/audio/graph/graph.h"
#include "corvane/audio/graph/sample_metronome_node.h"
#include "corvane/audio/graph/sampler_node.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/sampler.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/stretch_start.h"
#include "corvane/log/realtime_log.h"
#include "corvane/musical_theory/tempo_map.h"
#include "corvane/platform/denormals.h"
#include "support/realtime_scope.h"

namespace {

using namespace corvane;
using audio::AudioBuffer;
using audio::AudioBufferView;

constexpr const char* kUsage = "usage: corvane-render [--rt-check] SCORE.json OUT.wav";
constexpr const char* kHelp =
    "Plays the samples of SCORE.json through the sampler with standard voices in host blocks,\n"
    "every event at its frame, the metronome clicking along when the score asks for it, and\n"
    "writes the output channels to OUT.wav as 32-bit float. A relative sample file lies in the\n"
    "score's folder.\n"
    "  --rt-check  render on a thread of its own and, after 10 warm-up blocks, count allocations,\n"
    "              frees and locks there; one JSON line on standard error reports them\n"
    "Exit status: 0 done, 1 bad arguments, 2 bad score, unreadable file or OUT.wav not written,\n"
    "4 a count is not 0.\n";
// Blocks are numbered from 0 in Run, so 0 to 9 go uncounted and number 10 is the first one
// counted. The help text and the comment at the top state the 10 in words and have to change with
// it.
constexpr int kWarmUpBlocks = 10;
constexpr std::uint32_t kFadeVoices = 3;
// One number with three uses that must stay equal: the last argument of each AudioCache made here,
// the decoding step in Decode, and the stride of CollectChunkMutexes, which takes one frame from
// each stride as standing for a whole chunk.
constexpr std::uint64_t kReadFrames = 8192;
constexpr double kPi = 3.14159265358979323846;

// A score that cannot be played: its one-line message.
struct ScoreError {
  std::string message;
};

// One entry of "samples". ParseScore passes the same defaults again as fallbacks and overwrites
// every field, so a changed default must be changed there too. The integers are range-checked
// there, which lets Renderer narrow them to 16 bits without loss.
struct ScoreSample {
  std::string file;
  std::int64_t nominalNote = 60;
  std::int64_t noteLow = 0;
  std::int64_t noteHigh = 127;
  std::int64_t velocityLow = 0;
  std::int64_t velocityHigh = 127;
  bool polyphonic = true;
  std::int64_t outputChannel = 0;
  // Pairs of parameter index and value, in the order the score lists them; Renderer sets them in
  // that order.
  std::vector<std::pair<std::uint32_t, double>> parameters;
};

// One entry of "events", with the fields in use depending on kind: note for both note kinds,
// velocity for NOTE_ON alone, and sample, parameter and value for PARAMETER. The others keep their
// defaults.
struct ScoreEvent {
  enum Kind { NOTE_ON, NOTE_OFF, PARAMETER };
  Kind kind = NOTE_ON;
  double time = 0.0;
  // Stays 0 until the last step of ParseScore derives it from time. Rendering looks at frame only.
  std::int64_t frame = 0;
  std::uint16_t note = 0;
  float velocity = 0.0f;
  std::int32_t sample = 0;
  std::uint32_t parameter = 0;
  double value = 0.0;
};

struct Metronome {
  double bpm = 0.0;
  std::int64_t numerator = 4;
  std::int64_t denominator = 4;
};

// The parsed and checked score. Renderer keeps a reference to it, not a copy, so it must outlive
// the Renderer and its events must not change during a render.
struct Score {
  double rate = 0.0;
  std::int64_t block = 0;
  double seconds = 0.0;
  std::int64_t outputs = 2;
  std::int64_t polyphony = 16;
  std::vector<ScoreSample> samples;
  std::vector<ScoreEvent> events;
  bool hasMetronome = false;
  Metronome metronome;
};

// Reads the members of one JSON object, each at most once, and refuses the ones not asked for.
class Fields {
 public:
  // Keeps a reference to the object, so the parsed document must outlive this reader. where names
  // the object in the error messages, for example "sample 3".
  Fields(const rapidjson::Value& object, std::string where)
      : object_(object), where_(std::move(where)) {
    if (!object.IsObject()) throw ScoreError{where_ + " must be an object"};
  }
  // After every Get: a member nobody asked for is an error naming it.
  void RefuseOthers() const {
    for (auto m = object_.MemberBegin(); m != object_.MemberEnd(); ++m) {
      const std::string name(m->name.GetString(), m->name.GetStringLength());
      // Because a key counts as known only once it was asked for, what is allowed can depend on
      // the data: "velocity" is read for a note_on alone, so on a note_off event it is refused
      // here.
      if (!known_.count(name)) throw ScoreError{"unknown key \"" + name + "\" in " + where_};
    }
  }
  // Records the name even when the member is absent, and the typed getters and Has all go through
  // here. That record is what RefuseOthers compares against, so a new key needs no separate list.
  // The pointer returned points into the document.
  const rapidjson::Value* Find(const char* name) {
    known_.insert(name);
    const auto m = object_.FindMember(name);
    return m == object_.MemberEnd() ? nullptr : &m->value;
  }
  bool Has(const char* name) { return Find(name) != nullptr; }
  double Number(const char* name, double fallback, bool required = false) {
    const rapidjson::Value* v = Find(name);
    if (!v) {
      if (required) throw ScoreError{"missing \"" + std::string(name) + "\" in " + where_};
      return fallback;
    }
    // The type test has to come first, since RapidJSON's GetDouble asserts on a value that is not
    // a number. Whole numbers such as 120 pass as well as 120.5.
    if (!v->IsNumber() || !std::isfinite(v->GetDouble()))
      throw ScoreError{"\"" + std::string(name) + "\" in " + where_ + " must be a number"};
    return v->GetDouble();
  }
  // Both bounds are inclusive and apply only to a value in the score. The fallback is returned
  // unchecked, so it must itself be valid unless the key is required.
  std::int64_t Integer(const char* name, std::int64_t fallback, std::int64_t low, std::int64_t high,
                       bool required = false) {
    const rapidjson::Value* v = Find(name);
    if (!v) {
      if (required) throw ScoreError{"missing \"" + std::string(name) + "\" in " + where_};
      return fallback;
    }
    // IsInt64 looks at how the number was written: 16 passes, while 16.0 was parsed as a double
    // and is refused.
    if (!v->IsInt64() || v->GetInt64() < low || v->GetInt64() > high)
      throw ScoreError{"\"" + std::string(name) + "\" in " + where_ + " must be an integer from " +
                       std::to_string(low) + " to " + std::to_string(high)};
    return v->GetInt64();
  }
  bool Boolean(const char* name, bool fallback) {
    const rapidjson::Value* v = Find(name);
    if (!v) return fallback;
    if (!v->IsBool())
      throw ScoreError{"\"" + std::string(name) + "\" in " + where_ + " must be true or false"};
    return v->GetBool();
  }
  // Has no fallback: a missing key is always an error. The length is passed along so that a string
  // holding an escaped zero character is not cut short there.
  std::string Text(const char* name) {
    const rapidjson::Value* v = Find(name);
    if (!v) throw ScoreError{"missing \"" + std::string(name) + "\" in " + where_};
    if (!v->IsString())
      throw ScoreError{"\"" + std::string(name) + "\" in " + where_ + " must be a string"};
    return {v->GetString(), v->GetStringLength()};
  }
  const std::string& Where() const { return where_; }

 private:
  const rapidjson::Value& object_;
  std::string where_;
  std::set<std::string> known_;
};

// The index of a parameter of the standard sample definition, by its name.
std::uint32_t ParameterIndex(const std::string& name, const std::string& where) {
  // Compares names exactly, case included. The position found is the index that SetParameter and
  // SetSampleParameter are later given, so it only has meaning for samples built on this same
  // default definition, as all samples here are.
  const auto& parameters = audio::GetDefaultSampleDefinition().GetParameters();
  for (std::size_t i = 0; i < parameters.size(); ++i)
    if (parameters[i].name == name) return static_cast<std::uint32_t>(i);
  throw ScoreError{"unknown parameter \"" + name + "\" in " + where};
}

// folder: the score's folder, empty when it is the working one.
Score ParseScore(const std::string& text, const std::filesystem::path& folder) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  if (document.HasParseError())
    throw ScoreError{std::string("not JSON: ") +
                     rapidjson::GetParseError_En(document.GetParseError()) + " at offset " +
                     std::to_string(document.GetErrorOffset())};
  Score score;
  // Throws at once when the document's root is not an object. Everything taken through top is
  // copied into score, so nothing refers to the document after the return.
  Fields top(document, "the score");
  score.rate = top.Number("rate", 0.0, true);
  // Later code divides by the rate and rounds it to a 32-bit integer for the WAV header; these
  // bounds keep both in range.
  if (!(score.rate >= 1.0 && score.rate <= 1e6))
    throw ScoreError{"\"rate\" must be from 1 to 1000000 Hz"};
  score.block = top.Integer("block", 0, 1, 1 << 20, true);
  score.seconds = top.Number("seconds", 0.0, true);
  // Zero seconds is accepted and gives a file with no frames. At 48000 Hz the limit of 1e9 frames
  // is about 20833 seconds.
  if (!(score.seconds >= 0.0 && score.seconds * score.rate <= 1e9))
    throw ScoreError{"\"seconds\" must be at least 0 and at most 1e9 frames long"};
  score.outputs =
      top.Integer("outputs", 2, 1, static_cast<std::int64_t>(AudioBufferView::kMaxChannels));
  // The whole render is held in memory and written as one WAV file, whose sizes are 32-bit.
  const double dataBytes =
      std::floor(score.seconds * score.rate + 0.5) * static_cast<double>(score.outputs) * 4.0;
  // The frame count is rounded just as Renderer rounds totalFrames_, so the size tested is the
  // size written. 60 seconds at 48000 Hz with 2 outputs are 2880000 frames of 8 bytes, or 23040000
  // bytes.
  if (dataBytes > tools::kMaxWavDataBytes)
    throw ScoreError{"\"seconds\" times \"rate\" and \"outputs\" is too long for a WAV file"};
  score.polyphony = top.Integer("polyphony", 16, 1, 4096);

  // Samples are read before events, whatever their order in the JSON, because a parameter event is
  // checked against the number of samples.
  if (const rapidjson::Value* samples = top.Find("samples")) {
    if (!samples->IsArray()) throw ScoreError{"\"samples\" must be an array"};
    for (rapidjson::SizeType i = 0; i < samples->Size(); ++i) {
      Fields f((*samples)[i], "sample " + std::to_string(i));
      ScoreSample s;
      // Joining with an absolute path yields that path alone, so only relative files are placed
      // under the folder: with folder "songs", "kick.wav" becomes "songs/kick.wav" and
      // "/a/kick.wav" stays as it is.
      s.file = (folder / f.Text("file")).string();
      s.nominalNote = f.Integer("nominal_note", 60, 0, 65535);
      s.noteLow = f.Integer("note_low", 0, 0, 65535);
      s.noteHigh = f.Integer("note_high", 127, 0, 65535);
      s.velocityLow = f.Integer("velocity_low", 0, 0, 127);
      s.velocityHigh = f.Integer("velocity_high", 127, 0, 127);
      s.polyphonic = f.Boolean("polyphonic", true);
      // Counts stereo pairs, not channels: Renderer doubles it, so 1 means channels 2 and 3. The
      // upper bound keeps the second channel of the last pair below kMaxChannels.
      s.outputChannel = f.Integer("output_channel", 0, 0,
                                  static_cast<std::int64_t>(AudioBufferView::kMaxChannels / 2 - 1));
      if (const rapidjson::Value* parameters = f.Find("parameters")) {
        if (!parameters->IsObject())
          throw ScoreError{"\"parameters\" in " + f.Where() + " must be an object"};
        // The keys here are parameter names, which ParameterIndex checks one by one. RefuseOthers
        // on f sees only the sample's own members and would not look inside this object.
        for (auto m = parameters->MemberBegin(); m != parameters->MemberEnd(); ++m) {
          const std::string name(m->name.GetString(), m->name.GetStringLength());
          if (!m->value.IsNumber())
            throw ScoreError{"parameter \"" + name + "\" in " + f.Where() + " must be a number"};
          s.parameters.push_back({ParameterIndex(name, f.Where()), m->value.GetDouble()});
        }
      }
      f.RefuseOthers();
      score.samples.push_back(std::move(s));
    }
  }

  if (const rapidjson::Value* events = top.Find("events")) {
    if (!events->IsArray()) throw ScoreError{"\"events\" must be an array"};
    for (rapidjson::SizeType i = 0; i < events->Size(); ++i) {
      Fields f((*events)[i], "event " + std::to_string(i));
      ScoreEvent e;
      e.time = f.Number("time", 0.0, true);
      // There is no upper limit: an event at or beyond the end of the score is kept, but
      // RenderBlock never reaches its frame and so never applies it.
      if (e.time < 0.0) throw ScoreError{"\"time\" in " + f.Where() + " must not be negative"};
      // Adding the three results, rather than joining them with ||, asks for every key, so an
      // event with two kinds gets this message and not one about an unknown key.
      const int kinds = f.Has("note_on") + f.Has("note_off") + f.Has("parameter");
      if (kinds != 1)
        throw ScoreError{f.Where() +
                         " must have one of \"note_on\", \"note_off\" and \"parameter\""};
      if (f.Has("note_on")) {
        e.kind = ScoreEvent::NOTE_ON;
        e.note = static_cast<std::uint16_t>(f.Integer("note_on", 0, 0, 65535));
        const double velocity = f.Number("velocity", 0.0, true);
        if (velocity < 0.0 || velocity > 1.0)
          throw ScoreError{"\"velocity\" in " + f.Where() + " must be from 0 to 1"};
        // An event's velocity is a fraction from 0 to 1, whereas a sample's velocity_low and
        // velocity_high are integers from 0 to 127. A note_on with velocity 0 stays a NOTE_ON here
        // and is not turned into a note off.
        e.velocity = static_cast<float>(velocity);
      } else if (f.Has("note_off")) {
        e.kind = ScoreEvent::NOTE_OFF;
        e.note = static_cast<std::uint16_t>(f.Integer("note_off", 0, 0, 65535));
      } else {
        e.kind = ScoreEvent::PARAMETER;
        e.parameter = ParameterIndex(f.Text("parameter"), f.Where());
        e.sample = static_cast<std::int32_t>(f.Integer("sample", 0, 0, 1 << 20, true));
        // This is the real upper limit; the one given to Integer only keeps the cast to 32 bits
        // exact. In a score without samples even index 0 is refused.
        if (static_cast<std::size_t>(e.sample) >= score.samples.size())
          throw ScoreError{"\"sample\" in " + f.Where() + " names no sample of the score"};
        e.value = f.Number("value", 0.0, true);
      }
      f.RefuseOthers();
      score.events.push_back(e);
    }
  }

  // The key's mere presence turns the metronome on, and "bpm" is then required. A null value does
  // not mean off: Fields refuses it because it is not an object.
  if (const rapidjson::Value* metronome = top.Find("metronome")) {
    Fields f(*metronome, "\"metronome\"");
    score.hasMetronome = true;
    score.metronome.bpm = f.Number("bpm", 0.0, true);
    if (!(score.metronome.bpm > 0.0 && score.metronome.bpm <= 1000.0))
      throw ScoreError{"\"bpm\" must be above 0 and at most 1000"};
    // The limits of 127 and 128 make the casts to 8 bits below exact; whether the two form a
    // usable signature is left to IsValid.
    score.metronome.numerator = f.Integer("numerator", 4, 1, 127);
    score.metronome.denominator = f.Integer("denominator", 4, 1, 128);
    if (!musical_theory::TimeSignature(static_cast<std::uint8_t>(score.metronome.numerator),
                                       static_cast<std::uint8_t>(score.metronome.denominator))
             .IsValid())
      throw ScoreError{"the metronome's time signature is not valid"};
    f.RefuseOthers();
  }
  // Must follow the last Find on top. Placed any earlier, it would report keys not yet asked for,
  // such as "metronome", as unknown.
  top.RefuseOthers();

  // Rounds to the nearest frame, halves upward: 0.0001 seconds at 44100 Hz is 4.41 and becomes
  // frame 4. The length of the render is rounded the same way.
  for (ScoreEvent& e : score.events)
    e.frame = static_cast<std::int64_t>(std::floor(e.time * score.rate + 0.5));
  // RenderBlock walks the events once, front to back, and needs them in ascending frames. The
  // stable sort keeps the score's order within a frame, so a parameter change listed before a
  // note_on at the same frame is applied before that note.
  std::stable_sort(score.events.begin(), score.events.end(),
                   [](const ScoreEvent& a, const ScoreEvent& b) { return a.frame < b.frame; });
  return score;
}

// The whole file decoded into a cache of its own, as the system decodes a song.
std::shared_ptr<audio::AudioCache> Decode(const std::string& path) {
  const std::unique_ptr<audio::AudioDecoder> decoder = audio::CreateDecoder(path);
  if (!decoder || !decoder->IsValid()) throw ScoreError{"cannot read sample file '" + path + "'"};
  const std::uint64_t length = decoder->GetLengthInFrames();
  auto cache = std::make_shared<audio::AudioCache>(path, decoder->GetSampleRate(), length,
                                                   decoder->GetBitRate(), kReadFrames);
  AudioBuffer buffer(2, kReadFrames);
  // The last piece may be shorter: 20000 frames are read as 8192, 8192 and 3616. With a length of
  // 0 nothing is read and the cache stays empty.
  for (std::uint64_t first = 0; first < length; first += kReadFrames) {
    const auto view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0,
                                                  std::min(kReadFrames, length - first));
    // A failure partway drops the partly filled cache and ends the whole run with status 2; no
    // sample is played incomplete.
    if (!decoder->Read(static_cast<std::int64_t>(first), view))
      throw ScoreError{"cannot read sample file '" + path + "'"};
    cache->GetAudioChunkCache().Write(first, view);
  }
  return cache;
}

// The metronome's two sounds: short decaying stereo tones, the high one for the first beat of a
// bar.
std::shared_ptr<audio::AudioCache> Click(double rate, double hertz) {
  // 30 milliseconds, rounded up: 662 frames at 22050 Hz. Rounding up also leaves at least one
  // frame at the lowest rate allowed, 1 Hz.
  const auto frames = static_cast<std::uint64_t>(std::ceil(0.03 * rate));
  auto cache = std::make_shared<audio::AudioCache>("click", rate, frames, 0, kReadFrames);
  AudioBuffer buffer(2, frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A cosine starts at its peak, so the click has full level on its very first frame. The length
    // is five decay times of 6 ms, so the level has fallen to e^-5, about 0.7 percent, by the end
    // and the cut is barely heard.
    const float v = static_cast<float>(std::cos(2.0 * kPi * hertz * t) * std::exp(-t / 0.006));
    buffer.GetChannel(0)[i] = buffer.GetChannel(1)[i] = v;
  }
  cache->GetAudioChunkCache().Write(0, AudioBufferView(buffer));
  return cache;
}

// The mutexes of the chunks of a cache: reading one frame of a chunk takes that chunk's lock and
// nothing else. They are the locks the audio thread may take; the check leaves them out.
void CollectChunkMutexes(const audio::AudioCache& cache, std::vector<const void*>& mutexes) {
  const audio::ChunkCache& chunks = cache.GetAudioChunkCache();
  AudioBuffer frame(2, 1);
  // Works only for caches made with kReadFrames. A length of 20000 gives reads at frames 0, 8192
  // and 16384, hence three chunks.
  for (std::uint64_t first = 0; first < chunks.GetLengthInFrames(); first += kReadFrames) {
    AudioBufferView view(frame);
    // A fresh probe for each read records the mutexes taken while it lives. The push_back below
    // may allocate inside it, which does not matter because only Mutexes() is looked at.
    test::RealtimeScope probe;
    chunks.Read(first, view);
    for (const void* mutex : probe.Mutexes()) mutexes.push_back(mutex);
  }
}

// Passed by address to both the score's Sampler and the metronome's SamplerNode, which call it to
// get their voices.
std::unique_ptr<audio::Voice::VoiceImpl> MakeStandardVoice() {
  return std::make_unique<audio::StandardVoice>();
}

// The metronome graph as the engine builds it: node 0 clicks on the beats into node 1, whose
// sampler plays the high sound for note 0 and the low one for note 1.
class MetronomeGraph {
 public:
  MetronomeGraph(const Score& score, std::vector<const void*>& chunkMutexes)
      : metronome_(std::make_shared<audio::SampleMetronomeNode>(0, "MetronomeNode", 100)),
        sampler_(std::make_shared<audio::SamplerNode>(1, "SamplerNode", 2, 1, kFadeVoices,
                                                      &MakeStandardVoice,
                                                      audio::GetDefaultSampleDefinition())),
        tempoMap_(std::make_shared<const musical_theory::TempoMap>(
            score.metronome.bpm, 1.0 / static_cast<double>(score.metronome.denominator),
            musical_theory::TimeSignature(static_cast<std::uint8_t>(score.metronome.numerator),
                                          static_cast<std::uint8_t>(score.metronome.denominator)))),
        output_(audio::SamplerNode::kNumOutputs, static_cast<std::uint64_t>(score.block)),
        rate_(score.rate) {
    using P = audio::StandardSampleDefinition::Parameter;
    // Indexed by note: note 0 gets 1760 Hz and note 1 gets 880 Hz, an octave lower.
    const double hertz[] = {1760.0, 880.0};
    for (std::int32_t note = 0; note < 2; ++note) {
      const auto sound = Click(score.rate, hertz[note]);
      CollectChunkMutexes(*sound, chunkMutexes);
      auto sample =
          std::make_shared<audio::AudioCacheSample>(sound, audio::GetDefaultSampleDefinition());
      sample->id = note;
      sample->nominalNote = static_cast<std::uint16_t>(note);
      // A range of one note makes each sound answer to its own note alone, and the equal nominal
      // note above means it is not transposed.
      sample->lowNote = sample->highNote = static_cast<std::uint16_t>(note);
      sample->SetParameter(P::START_POSITION, 0.0);
      sample->SetParameter(P::END_POSITION, sample->GetDuration());
      sample->SetParameter(P::PITCH_SHIFTING_METHOD, 1.0);
      // 10 to the power -0.3 is about 0.501, which is 6 dB below full level.
      sample->SetParameter(P::GAIN, std::pow(10.0, -0.3));
      sample->SetParameter(P::IGNORE_NOTE_OFF, 1.0);
      sampler_->AddSample(sample);
    }
    // Both nodes are added before Connect, which names them by the ids 0 and 1 given to them in
    // the initialiser list. Those ids and the connection must change together.
    graph_.AddNode(metronome_);
    graph_.AddNode(sampler_);
    graph_.Connect({0, 0, 1, 0, audio::Graph::ConnectionKind::EVENT});
    graph_.Prepare(static_cast<std::uint64_t>(score.block), score.rate);
    graph_.Reset();
    // Made once, ahead of rendering, so that Render only has to push it.
    tempoMapEvent_ = audio::Event::Make(0, audio::SetMetronomeTempoMapEvent{tempoMap_});
  }

  // Clicks over frames [first, first + frames) of the score, added into the view's first two
  // channels.
  void Render(std::int64_t first, AudioBufferView& view) {
    const std::uint64_t frames = view.GetNumFrames();
    // Sent with the block that starts at frame 0 and not again, and ahead of the transport event,
    // so the metronome has its tempo before the first stretch of time arrives. A render must
    // therefore begin at frame 0.
    if (first == 0) graph_.GetEventBuffer().Push(0, tempoMapEvent_);
    // Gives the block as a span of seconds: 512 frames from frame 1024 at 48000 Hz run from
    // 0.02133 to 0.032. The end is computed from the same whole frame number as the next block's
    // start, so consecutive spans meet without gap or overlap.
    graph_.GetEventBuffer().Push(
        0, audio::Event::Make(
               0, audio::SampleTransportEvent{
                      static_cast<double>(first) / rate_,
                      static_cast<double>(first + static_cast<std::int64_t>(frames)) / rate_}));
    // output_ holds a full host block; the last block of a score may be shorter, so only its first
    // frames are used.
    AudioBufferView clicks = AudioBufferView::FrameRange(AudioBufferView(output_), 0, frames);
    graph_.Process(clicks);
    AudioBufferView into =
        AudioBufferView::ChannelRange(view, 0, std::min<std::uint64_t>(2, view.GetNumChannels()));
    // Adds to what the sampler has already written instead of replacing it. With a single output
    // only the first click channel is used, and nothing is lost because Click writes the same
    // signal to both.
    into.AddFrom(AudioBufferView::ChannelRange(clicks, 0, into.GetNumChannels()));
  }

 private:
  audio::Graph graph_;
  std::shared_ptr<audio::SampleMetronomeNode> metronome_;
  std::shared_ptr<audio::SamplerNode> sampler_;
  std::shared_ptr<const musical_theory::TempoMap> tempoMap_;
  audio::Event tempoMapEvent_;
  AudioBuffer output_;
  double rate_;
};

// All stay 0 without --rt-check, or when the score has no more than 10 blocks. blocks counts the
// measured ones only, not the warm-up.
struct RenderCounts {
  std::uint64_t blocks = 0;
  std::size_t allocations = 0, frees = 0, locks = 0;
  double worstBlockMicroseconds = 0.0;
};

// Renders the whole score into interleaved, which is sized beforehand.
class Renderer {
 public:
  // Does all the slow work before rendering: decoding, building samples and voices, and sizing the
  // buffers. It throws ScoreError when a sample file cannot be read.
  explicit Renderer(const Score& score) : score_(score), stretchStarts_(score.rate) {
    // Room for at least one sample is asked for, so a score with none still renders, as silence or
    // as the metronome alone.
    sampler_ = std::make_unique<audio::Sampler>(
        static_cast<std::int32_t>(score.outputs),
        static_cast<std::int32_t>(std::max<std::size_t>(score.samples.size(), 1)),
        static_cast<std::uint32_t>(score.polyphony), kFadeVoices, &MakeStandardVoice);
    for (std::size_t i = 0; i < score.samples.size(); ++i) {
      const ScoreSample& entry = score.samples[i];
      const auto cache = Decode(entry.file);
      CollectChunkMutexes(*cache, chunkMutexes_);
      auto sample =
          std::make_shared<audio::AudioCacheSample>(cache, audio::GetDefaultSampleDefinition());
      // The id is the sample's position in the score. Parameter events carry that same position
      // and Apply passes it to the sampler as the sample to change, so the two must stay equal.
      sample->id = static_cast<std::int32_t>(i);
      sample->nominalNote = static_cast<std::uint16_t>(entry.nominalNote);
      sample->lowNote = static_cast<std::uint16_t>(entry.noteLow);
      sample->highNote = static_cast<std::uint16_t>(entry.noteHigh);
      sample->lowVelocity = static_cast<std::uint16_t>(entry.velocityLow);
      sample->highVelocity = static_cast<std::uint16_t>(entry.velocityHigh);
      sample->polyphonic = entry.polyphonic;
      sample->outputChannels = {static_cast<std::int32_t>(2 * entry.outputChannel), 2};
      // Set before the sample goes to stretchStarts_ and the sampler, so both first see it with
      // the score's values rather than the defaults.
      for (const auto& [index, value] : entry.parameters) sample->SetParameter(index, value);
      stretchStarts_.Add(sample);
      sampler_->AddSample(sample, sample->id);
    }
    sampler_->Prepare(static_cast<std::uint64_t>(score.block), score.rate);
    // The graph appends the mutexes of its two clicks to chunkMutexes_. It must be built before
    // Run hands the list to the counting scope, or those locks would be counted as forbidden.
    if (score.hasMetronome) metronome_ = std::make_unique<MetronomeGraph>(score, chunkMutexes_);
    totalFrames_ = static_cast<std::int64_t>(std::floor(score.seconds * score.rate + 0.5));
    block_ = AudioBuffer(static_cast<std::uint64_t>(score.outputs),
                         static_cast<std::uint64_t>(score.block));
    // Full size from the start, so RenderBlock only writes into it and never makes it grow while
    // allocations are being counted.
    interleaved_.assign(
        static_cast<std::size_t>(totalFrames_) * static_cast<std::size_t>(score.outputs), 0.0f);
    // As a host loads a project: the pads' starts are made before the first note.
    stretchStarts_.WaitUntilIdle();
  }

  // rtCheck: count from the eleventh block on, on this thread.
  RenderCounts Run(bool rtCheck) {
    // How the processor treats denormal numbers is a setting of each thread, so the guard is made
    // here, on the thread that renders, and not in main.
    platform::DenormalGuard denormals;
    RenderCounts counts;
    std::optional<test::RealtimeScope> scope;
    int blockIndex = 0;
    for (std::int64_t first = 0; first < totalFrames_; first += score_.block, ++blockIndex) {
      // Created once and kept across the remaining blocks. With 48000 frames in blocks of 512
      // there are 94 blocks, of which 84 are counted; with 10 or fewer the scope is never made.
      if (rtCheck && blockIndex == kWarmUpBlocks) scope.emplace(chunkMutexes_);
      const auto start = std::chrono::steady_clock::now();
      // The last block is cut to what is left: in the same example it starts at 47616 and has 384
      // frames.
      RenderBlock(first, static_cast<std::uint64_t>(
                             std::min<std::int64_t>(score_.block, totalFrames_ - first)));
      const double micros =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      // The time is measured for each block but used only once counting has begun, so slow first
      // blocks do not affect the worst time.
      if (scope) {
        ++counts.blocks;
        counts.worstBlockMicroseconds = std::max(counts.worstBlockMicroseconds, micros);
      }
    }
    if (scope) {
      counts.allocations = scope->Allocations();
      counts.frees = scope->Frees();
      // Only the chunk caches' own locks are allowed, each held for one copy.
      counts.locks = scope->ForbiddenLocks();
      scope.reset();
    }
    return counts;
  }

  const std::vector<float>& GetInterleaved() const { return interleaved_; }

 private:
  // One host block: the sampler in pieces split at the frames of the block's events, as the engine
  // splits at MIDI events, then the clicks added.
  void RenderBlock(std::int64_t first, std::uint64_t frames) {
    AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(block_), 0, frames);
    const std::int64_t end = first + static_cast<std::int64_t>(frames);
    std::int64_t position = first;
    while (position < end) {
      // Applies everything due by now, including several events at one frame, before any sound of
      // that frame is made. Events keep their place across blocks through nextEvent_.
      while (nextEvent_ < score_.events.size() && score_.events[nextEvent_].frame <= position)
        Apply(score_.events[nextEvent_++]);
      // The next event lies beyond position after the loop above, so a piece is never empty and
      // the outer loop always moves on. A block from 512 to 768 with an event at 600 is rendered
      // as 512 to 600 and 600 to 768.
      const std::int64_t pieceEnd =
          nextEvent_ < score_.events.size() ? std::min(end, score_.events[nextEvent_].frame) : end;
      AudioBufferView piece =
          AudioBufferView::FrameRange(view, static_cast<std::uint64_t>(position - first),
                                      static_cast<std::uint64_t>(pieceEnd - position));
      sampler_->GetMixer().Process(piece);
      // Done after each piece and not once per block, so voices that have ended are collected
      // before the next event's note is started.
      sampler_->CollectFinishedVoices();
      position = pieceEnd;
    }
    // The clicks are rendered for the block as a whole, since score events do not concern them,
    // and only after the sampler has filled the view they are added to.
    if (metronome_) metronome_->Render(first, view);
    const std::size_t channels = static_cast<std::size_t>(score_.outputs);
    // Sample c of frame f lands at f times channels plus c: with two outputs, the second channel
    // of frame 600 is element 1201.
    float* out = interleaved_.data() + static_cast<std::size_t>(first) * channels;
    for (std::uint64_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = view.GetChannel(c)[i];
  }

  // Runs on the render thread between two pieces, so whatever the sampler allocates, frees or
  // locks for an event is counted too. A score has no release velocity; note offs pass 0.
  void Apply(const ScoreEvent& e) {
    switch (e.kind) {
      case ScoreEvent::NOTE_ON:
        sampler_->NoteOn(e.note, e.velocity);
        break;
      case ScoreEvent::NOTE_OFF:
        sampler_->NoteOff(e.note, 0.0f);
        break;
      case ScoreEvent::PARAMETER:
        sampler_->SetSampleParameter(e.sample, e.parameter, e.value);
        break;
    }
  }

  const Score& score_;
  audio::StretchStartPreparer stretchStarts_;
  std::unique_ptr<audio::Sampler> sampler_;
  std::unique_ptr<MetronomeGraph> metronome_;
  // Filled during construction only; Run then reads it as the list of permitted locks.
  std::vector<const void*> chunkMutexes_;
  AudioBuffer block_;
  std::vector<float> interleaved_;
  std::int64_t totalFrames_ = 0;
  // Index of the first event not yet applied. It only moves forward and is not reset, so a
  // Renderer renders its score once.
  std::size_t nextEvent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = google::GLOG_ERROR;
  google::InitGoogleLogging(argv[0]);

  bool rtCheck = false;
  tools::CommandLine line("corvane-render", kUsage, kHelp);
  line.AddFlag("--rt-check", rtCheck);
  line.TakeOptionsFirstAndOnce();
  int status = 0;
  if (!line.Parse(argc, argv, 2, 2, status)) return status;
  const std::vector<std::string>& paths = line.Positionals();

  // Installed before the Renderer is made, because its constructor already opens the sample files
  // through Decode.
  audio::SetFrameworkDecoderFactory(&audio::CreateWavFileDecoder);
  // Declared before renderer so that it is destroyed after it; the renderer refers to this object.
  Score score;
  std::unique_ptr<Renderer> renderer;
  // What the score or a file refuses is reported in the one line below, not also in the words of
  // the parts that found it.
  FLAGS_minloglevel = google::GLOG_FATAL;
  try {
    std::string text;
    std::string reason;
    if (!tools::ReadWholeFile(paths[0], text, reason))
      throw ScoreError{"cannot read score '" + paths[0] + "': " + reason};
    // A bare file name has an empty parent path, and relative sample files are then looked up in
    // the working folder.
    score = ParseScore(text, std::filesystem::path(paths[0]).parent_path());
    renderer = std::make_unique<Renderer>(score);
  } catch (const ScoreError& error) {
    return line.Fail(2, error.message);
  }
  // Back to showing errors, so that trouble during rendering or writing is logged.
  FLAGS_minloglevel = google::GLOG_ERROR;

  RenderCounts counts;
  // Used with or without --rt-check, so both render alike. The thread writes counts by reference;
  // the join below is what makes it correct to read them and the samples afterwards.
  std::thread render([&] { counts = renderer->Run(rtCheck); });
  render.join();
  // Comes after the join, when the render thread can add no more messages, so the ones it left are
  // all written out.
  log::DrainRealtimeLog();

  // The header takes a whole rate, so 44100.5 is written as 44101 although the render used the
  // exact value. The file is written before the counts are judged and so exists even when the
  // status is 4.
  if (!tools::WriteFloatWav(paths[1], renderer->GetInterleaved(),
                            static_cast<std::uint32_t>(score.outputs),
                            static_cast<std::uint32_t>(std::lround(score.rate)))) {
    return line.Fail(2, "cannot write '" + paths[1] + "'");
  }
  if (!rtCheck) return 0;
  // budget_us is how long one full block lasts when played: 512 frames at 48000 Hz give about
  // 10667 microseconds. It is there for comparison with the worst block; exceeding it does not
  // change the exit status.
  const std::string json =
      "{\"blocks\": " + std::to_string(counts.blocks) +
      ", \"allocations\": " + std::to_string(counts.allocations) +
      ", \"frees\": " + std::to_string(counts.frees) +
      ", \"locks\": " + std::to_string(counts.locks) +
      ", \"worst_block_us\": " + tools::JsonNumber(counts.worstBlockMicroseconds) +
      ", \"budget_us\": " + tools::JsonNumber(static_cast<double>(score.block) / score.rate * 1e6) +
      "}";
  std::fprintf(stderr, "%s\n", json.c_str());
  return counts.allocations == 0 && counts.frees == 0 && counts.locks == 0 ? 0 : 4;
}
