/*
 * Runs the two subcommands: a scan prints the plug-in's description as JSON, and a render plays a
 * schedule through it, writes one WAV per bus and prints a JSON summary. RunRender checks its
 * input, opens the plug-in and hands over to RenderRun, which scripts the prompts, restores state,
 * resumes, loads the song, waits for its analysis, sends commands and then renders. Audio is
 * processed on a second thread that trades blocks with the main thread through two signals. What
 * each step learns gathers in Findings, which the summary reports even when a step failed.
 */
#include "corvane-host/session.h"

#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/wav_file.h"
#include "corvane-host/bus_layout.h"
#include "corvane-host/demo_song.h"
#include "corvane-host/idle_clock.h"
#include "corvane-host/json_writer.h"
#include "corvane-host/key_names.h"
#include "corvane-host/midi_file.h"
#include "corvane-host/note_schedule.h"
#include "corvane-host/pad_slices.h"
#include "corvane-host/plugin_data.h"
#include "corvane-host/vst_plugin.h"
#include "support/realtime_scope.h"

namespace corvane::host {
namespace {

using Clock = std::chrono::steady_clock;

// The song's values are read by adding a member's name to this endpoint, such as ".ContentStatus".
constexpr const char* kSongEndpoint = "application.project.sourceSong";
constexpr const char* kPaletteEndpoint = "application.project.sourceSong.slicePalette";
constexpr auto kSettleTime = std::chrono::milliseconds(200);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Serves two waits: how long a song may take to appear after a load, and how long its status must
// stay missing before the render gives up.
constexpr auto kMissingFor = std::chrono::seconds(1);
// ContentStatus values that WaitForSong treats specially; with other values it goes by the
// analysis progress.
constexpr int kContentMissing = 1;
constexpr int kContentUnsupported = 2;

// Messages go to standard error so that standard output carries nothing but JSON. Returning the
// status lets a caller report and leave in one statement.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "corvane-host: %s\n", message.c_str());
  return status;
}

std::chrono::seconds AnalysisLimit() {
  // A test knob: the limit is 600 s.
  if (const char* text = std::getenv("CORVANE_HOST_ANALYSIS_LIMIT_S")) {
    // "5" gives 5 seconds; "0", "-3" and "abc" are not above zero, so the default stands.
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return std::chrono::seconds(value);
  }
  return std::chrono::seconds(600);
}

// The buffer starts zeroed, so an opcode that writes nothing gives an empty string, and its last
// byte is set to zero again because the plug-in may fill it without a terminator.
std::string Text(VstPlugin& plugin, int opcode, int index = 0) {
  char text[256] = {};
  plugin.Dispatch(opcode, index, 0, text);
  text[sizeof text - 1] = '\0';
  return text;
}

// A pin the plug-in does not describe is still added, as unknown, so that a pin's place in the
// list remains its output channel number.
std::vector<Bus> FindBuses(VstPlugin& plugin) {
  std::vector<OutputPin> pins;
  for (int i = 0; i < plugin.Effect().numOutputs; ++i) {
    VstPinProperties properties{};
    OutputPin pin;
    pin.known = plugin.Dispatch(effGetOutputProperties, i, 0, &properties) != 0;
    if (pin.known) {
      properties.label[sizeof properties.label - 1] = '\0';
      pin.label = properties.label;
      pin.arrangement = properties.arrangementType;
    }
    pins.push_back(pin);
  }
  return GroupPins(pins);
}

double NumberOr(const rapidjson::Value& v, double fallback) {
  return v.IsNumber() ? v.GetDouble() : fallback;
}

// A whole number, also where the plug-in gives it as decimal text, as its enumerated values are.
std::optional<std::int64_t> WholeOf(const rapidjson::Value& v) {
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsString()) {
    const char* text = v.GetString();
    char* end = nullptr;
    // The whole text has to be a number: "7" ends at its terminator and gives 7, while "7.5" stops
    // at the point and gives none. Empty text needs its own test, since there end also points at a
    // terminator.
    const long long value = std::strtoll(text, &end, 10);
    if (*text != '\0' && end != nullptr && *end == '\0') return value;
  }
  return std::nullopt;
}

// ---- scan ----

bool WriteParameters(VstPlugin& plugin, PluginData& data, JsonWriter& out, std::string& error) {
  // Position ties the two sources together: entry i of the list is described with the texts and
  // value of parameter i, so a list of another length is refused. On failure the writer is left
  // inside an open array, and RunScan drops its text without printing it.
  std::string ids;
  if (!data.ParameterIds(ids)) {
    error = data.Failure();
    return false;
  }
  rapidjson::Document list;
  list.Parse(ids.c_str(), ids.size());
  const int count = plugin.Effect().numParams;
  if (list.HasParseError() || !list.IsArray() || list.Size() != static_cast<unsigned>(count)) {
    error = "the plug-in's 'PIds' is not a list of its " + std::to_string(count) + " parameters";
    return false;
  }
  out.Key("parameters").BeginArray();
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& entry = list[static_cast<rapidjson::SizeType>(i)];
    if (!entry.IsObject() || !entry.HasMember("id") || !entry["id"].IsString()) {
      error = "the plug-in's 'PIds' entry " + std::to_string(i) + " has no id";
      return false;
    }
    const auto member = [&](const char* name) {
      // NaN stands for a member that is absent or not a number.
      return entry.HasMember(name) ? NumberOr(entry[name], std::nan("")) : std::nan("");
    };
    out.BeginObject();
    out.Key("index").Integer(i);
    out.Key("id").String(entry["id"].GetString());
    out.Key("name").String(Text(plugin, effGetParamName, i));
    out.Key("label").String(Text(plugin, effGetParamLabel, i));
    out.Key("min").Number(member("min"));
    out.Key("max").Number(member("max"));
    out.Key("step").Number(member("step"));
    out.Key("default").Number(member("default"));
    // The scan has set no parameter and loaded no state, so the current value and its display text
    // are the defaults.
    out.Key("default_normalised").Number(plugin.Effect().getParameter(&plugin.Effect(), i));
    out.Key("default_text").String(Text(plugin, effGetParamDisplay, i));
    out.EndObject();
  }
  out.EndArray();
  return true;
}

// Reads the id as four characters, highest byte first: 0x41424344 gives "ABCD". One byte outside
// printable ASCII makes the whole id decimal, so 0 gives "0". Bytes from 0x80 up are rejected
// whether char is signed or not, by one bound or the other.
std::string UniqueId(std::int32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xff);
    if (c < 0x20 || c > 0x7e) return std::to_string(id);
    text += c;
  }
  return text;
}

// ---- render ----

// The text of the status message, whose text form is "time^type^text^link text^link".
std::string MessageText(const rapidjson::Value& data) {
  if (!data.IsString()) return "";
  std::string rest(data.GetString(), data.GetStringLength());
  // Drops the time and the type, each with its mark: "12^1^Loaded^^" becomes "Loaded^^", and the
  // cut at the next mark leaves "Loaded". Text with fewer than two marks gives an empty string.
  for (int field = 0; field < 2; ++field) {
    const std::size_t mark = rest.find('^');
    if (mark == std::string::npos) return "";
    rest.erase(0, mark + 1);
  }
  return rest.substr(0, rest.find('^'));
}

// What the render found out, for the summary.
struct Findings {
  // While this is false the summary writes null for the song and does not look into the document
  // below.
  bool hasSong = false;
  rapidjson::Document song{rapidjson::kObjectType};
  std::optional<std::string> prompts;  // PLog's JSON
  std::vector<std::string> commands;   // responses as JSON
  std::vector<PadSlice> pads;
  std::vector<Bus> buses;
  std::vector<std::string> busFiles;      // empty until written
  std::vector<std::vector<float>> audio;  // per bus, interleaved; empty until rendered
  // Set after the last block; until then audio may be empty, so the levels in the summary depend
  // on it.
  bool rendered = false;
  std::int64_t blocks = 0;
  double worstBlockMicroseconds = 0.0;
  double cpuSeconds = 0.0;
  // Whether the three counts below were asked for; without it the summary leaves out its "rt"
  // object.
  bool rtChecked = false;
  std::size_t allocations = 0, frees = 0, locks = 0;
};

// Reads the song's values for the summary; false when the plug-in gave no answer.
bool ReadSong(PluginData& data, Findings& findings) {
  rapidjson::Document value;
  bool present = false;
  // The content status doubles as the test for a song: nothing at that endpoint means none is
  // held, which is a valid answer and so returns true.
  if (!data.GetValue(std::string(kSongEndpoint) + ".ContentStatus", value, present)) return false;
  findings.hasSong = present;
  if (!present) return true;
  rapidjson::Document& song = findings.song;
  song.SetObject();
  auto& allocator = song.GetAllocator();
  const std::pair<const char*, const char*> fields[] = {
      {"file", "File"},
      {"content_status", "ContentStatus"},
      {"length", "Length"},
      {"bpm", "BPM"},
      {"original_bpm", "OriginalBPM"},
      {"key", "Key"},
      {"pitch_shifting_method", "PitchShiftingMethod"}};
  for (const auto& [key, name] : fields) {
    // An endpoint that holds nothing leaves value null, and the null is added like any other
    // value. WriteSummary looks the keys up by name, so none may be left out.
    if (!data.GetValue(std::string(kSongEndpoint) + "." + name, value, present)) return false;
    rapidjson::Value copy;
    const bool enumerated = std::string(key) == "content_status" || std::string(key) == "key" ||
                            std::string(key) == "pitch_shifting_method";
    // The enumerated values may arrive as decimal text, so "3" is written as the number 3. One
    // that is not whole is copied as it came.
    if (enumerated && WholeOf(value)) {
      copy.SetInt64(*WholeOf(value));
    } else {
      // A deep copy into the song's allocator, since value is overwritten by the next read.
      copy.CopyFrom(value, allocator);
    }
    song.AddMember(rapidjson::Value(key, allocator), copy, allocator);
  }
  // A key that is not a whole number is passed on as -1.
  const std::optional<std::int64_t> key = WholeOf(song["key"]);
  const std::string keyName = KeyName(key ? static_cast<int>(*key) : -1);
  song.AddMember("key_name", rapidjson::Value(keyName.c_str(), allocator), allocator);
  if (!data.GetValue("application.StatusMessage", value, present)) return false;
  song.AddMember("status_message", rapidjson::Value(MessageText(value).c_str(), allocator),
                 allocator);
  return true;
}

void WriteSummary(const RenderOptions& options, const Findings& findings) {
  JsonWriter out;
  out.BeginObject();
  out.Key("plugin").String(options.plugin);
  out.Key("host_name").String(options.hostName);
  out.Key("rate").Integer(options.rate);
  out.Key("block").Integer(options.block);
  out.Key("seconds").Number(options.seconds);
  out.Key("song");
  if (findings.hasSong) {
    out.BeginObject();
    for (const char* key : {"file", "content_status", "status_message", "length", "bpm",
                            "original_bpm", "key", "key_name", "pitch_shifting_method"}) {
      out.Key(key).Value(findings.song[key]);
    }
    out.EndObject();
  } else {
    out.Null();
  }
  out.Key("prompts");
  rapidjson::Document parsed;
  if (findings.prompts) parsed.Parse(findings.prompts->c_str(), findings.prompts->size());
  // No log, or one that is not a JSON list, becomes an empty list, so "prompts" is an array in
  // each summary.
  if (findings.prompts && !parsed.HasParseError() && parsed.IsArray()) {
    out.Value(parsed);
  } else {
    out.BeginArray().EndArray();
  }
  out.Key("commands").BeginArray();
  for (const std::string& response : findings.commands) {
    rapidjson::Document r;
    r.Parse(response.c_str(), response.size());
    // A response that is not JSON is kept as a plain string, so the reader still sees what the
    // plug-in said.
    if (r.HasParseError()) {
      out.String(response);
    } else {
      out.Value(r);
    }
  }
  out.EndArray();
  out.Key("pads").BeginArray();
  for (const PadSlice& pad : findings.pads) {
    out.BeginObject();
    out.Key("pad").Integer(pad.pad);
    out.Key("start").Number(pad.start);
    out.Key("end").Number(pad.end);
    out.Key("output").Number(pad.output);
    out.EndObject();
  }
  out.EndArray();
  out.Key("buses").BeginArray();
  for (std::size_t b = 0; b < findings.buses.size(); ++b) {
    out.BeginObject();
    out.Key("name").String(findings.buses[b].name);
    out.Key("file");
    // Files are recorded in bus order as they are written, so a bus beyond the end of this list
    // has none and gets null. That covers both a render that stopped early and a write that failed
    // partway.
    if (b < findings.busFiles.size()) {
      out.String(findings.busFiles[b]);
    } else {
      out.Null();
    }
    if (findings.rendered) {
      // Levels are taken over the bus's channels together, as the samples are interleaved: 0.5 and
      // -0.5 give an rms of 0.5 and a peak of 0.5. The sum is kept in double so that a long render
      // does not lose small squares.
      double squares = 0.0, peak = 0.0;
      const std::vector<float>& samples = findings.audio[b];
      for (const float s : samples) {
        squares += static_cast<double>(s) * static_cast<double>(s);
        peak = std::max(peak, std::fabs(static_cast<double>(s)));
      }
      out.Key("rms").Number(
          samples.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(samples.size())));
      out.Key("peak").Number(peak);
    } else {
      out.Key("rms").Null();
      out.Key("peak").Null();
    }
    out.EndObject();
  }
  out.EndArray();
  out.Key("blocks").Integer(findings.blocks);
  out.Key("worst_block_us").Number(findings.worstBlockMicroseconds);
  out.Key("cpu_seconds").Number(findings.cpuSeconds);
  if (findings.rtChecked) {
    out.Key("rt").BeginObject();
    out.Key("allocations").Integer(static_cast<std::int64_t>(findings.allocations));
    out.Key("frees").Integer(static_cast<std::int64_t>(findings.frees));
    out.Key("locks").Integer(static_cast<std::int64_t>(findings.locks));
    out.EndObject();
  }
  out.EndObject();
  std::printf("%s\n", out.Text().c_str());
  std::fflush(stdout);
}

// Draws the analysis progress on standard error when it is a terminal.
class ProgressBar {
 public:
  // Without a terminal nothing is drawn, which keeps carriage returns out of redirected logs.
  ProgressBar() : shown_(isatty(STDERR_FILENO) == 1) {}
  ~ProgressBar() {
    // Ends the bar's line. The bar is local to WaitForSong, so this comes before the message its
    // caller may print about the outcome.
    if (drawn_) std::fprintf(stderr, "\n");
  }
  void Show(double fraction) {
    if (!shown_) return;
    // The bar is 40 places wide: a fraction of 0.5 draws 20 marks and 20 spaces. The clamp keeps
    // both string lengths from going negative.
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 40.0);
    std::fprintf(stderr, "\ranalysing [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(40 - filled, ' ').c_str(), static_cast<int>(fraction * 100.0));
    drawn_ = true;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

// READY and NO_SONG let the render go on. RenderRun::Run turns NOT_HELD, REFUSED and MISSING into
// bad input, and TIMED_OUT and NO_ANSWER into a plug-in failure.
enum class SongOutcome { READY, NO_SONG, NOT_HELD, REFUSED, MISSING, TIMED_OUT, NO_ANSWER };

// loaded: whether the render asked the plug-in to load a song, which it then has to hold within
// a second.
SongOutcome WaitForSong(PluginData& data, IdleClock& idle, bool loaded) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point limit = start + AnalysisLimit();
  bool missing = false;
  Clock::time_point missingSince;
  ProgressBar bar;
  while (true) {
    rapidjson::Document status, analysis;
    bool present = false;
    if (!data.GetValue(std::string(kSongEndpoint) + ".ContentStatus", status, present))
      return SongOutcome::NO_ANSWER;
    // With no load asked for, an absent song settles the matter at the first poll. After a load it
    // may still be on its way, so it is polled every 50 ms until a second has passed since the
    // start.
    if (!present) {
      if (!loaded) return SongOutcome::NO_SONG;
      if (Clock::now() - start >= kMissingFor) return SongOutcome::NOT_HELD;
      idle.Idle(kPollInterval);
      continue;
    }
    if (!data.GetValue(std::string(kSongEndpoint) + ".Analysis", analysis, present))
      return SongOutcome::NO_ANSWER;
    // A status that is not a whole number counts as 0, and progress that is absent or not a number
    // counts as 0.0, so neither can end the wait as READY.
    const int content = static_cast<int>(WholeOf(status).value_or(0));
    const double progress = NumberOr(analysis, 0.0);
    bar.Show(progress);
    if (content == kContentUnsupported) return SongOutcome::REFUSED;
    if (content == kContentMissing) {
      // The missing status has to hold without a break for a second. Each poll with another status
      // resets the count, so a song that is missing only briefly, for example while a path is
      // being replaced, does not end the render.
      if (!missing) missingSince = Clock::now();
      missing = true;
      if (Clock::now() - missingSince >= kMissingFor) return SongOutcome::MISSING;
    } else {
      missing = false;
      // Full progress counts only while the content is not missing.
      if (progress >= 1.0) return SongOutcome::READY;
    }
    if (Clock::now() >= limit) return SongOutcome::TIMED_OUT;
    idle.Idle(kPollInterval);
  }
}

// The render thread's side: it waits for each block the main thread has prepared, calls
// processReplacing and hands the block back.
class BlockRenderer {
 public:
  BlockRenderer(AEffect& effect, const RenderOptions& options, const std::vector<Bus>& buses,
                std::vector<std::vector<float>>& audio)
      : effect_(effect), options_(options), buses_(buses), audio_(audio) {
    const auto block = static_cast<std::size_t>(options.block);
    // The inputs stay silent: they are zeroed here and not written by the host again. At least one
    // channel is made on each side, so the pointer arrays are not empty for a plug-in without
    // inputs or outputs.
    inputs_.assign(static_cast<std::size_t>(std::max(1, effect.numInputs)),
                   std::vector<float>(block, 0.0f));
    outputs_.assign(static_cast<std::size_t>(std::max(1, effect.numOutputs)),
                    std::vector<float>(block, 0.0f));
    // These pointers remain valid because the channel vectors are not resized afterwards.
    for (auto& channel : inputs_) inputPointers_.push_back(channel.data());
    for (auto& channel : outputs_) outputPointers_.push_back(channel.data());
    // Started last, because Run uses the buffers and pointers set up above.
    thread_ = std::thread([this] { Run(); });
  }
  ~BlockRenderer() { Stop(); }

  // Main thread: ends the render thread once its last block is done.
  void Stop() {
    // Makes a second call harmless: Render stops the thread itself before collecting, and the
    // destructor calls this again.
    if (!thread_.joinable()) return;
    // Set before the post, or the woken thread could take the signal for another block.
    stop_ = true;
    go_.Post();
    thread_.join();
  }

  // Main thread: render the next block of frames; done is posted when it is finished.
  void Start(int frames) {
    frames_ = frames;
    go_.Post();
  }
  Signal& Done() { return done_; }

  // After Stop.
  void Collect(Findings& findings) {
    // These fields are written by the render thread without a lock; the join in Stop is what makes
    // reading them here sound.
    findings.worstBlockMicroseconds = worst_;
    findings.cpuSeconds = cpuSeconds_;
    findings.rtChecked = options_.rtCheck;
    findings.allocations = allocations_;
    findings.frees = frees_;
    findings.locks = locks_;
  }

 private:
  static double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  void Run() {
    VstPlugin::SetRenderThread();
    std::optional<test::RealtimeScope> scope;
    const double cpuStart = ThreadCpuSeconds();
    Clock::time_point start;
    std::int64_t written = 0;
    for (std::int64_t block = 0;; ++block) {
      go_.Wait();
      if (stop_) break;
      // The check begins with the second block, so what a plug-in sets up in its first call is not
      // counted. A render of a single block never opens the scope and reports zeros.
      if (options_.rtCheck && block == 1) scope.emplace();
      const int frames = frames_;
      if (block == 0) start = Clock::now();
      // Holds a block back until the frames before it would have been played, counted from the
      // first block: at 44100 Hz with 512 frames, the second starts no sooner than about 11.6 ms
      // in. Measuring from a fixed start keeps sleep errors from adding up.
      if (options_.realtime) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(written) / static_cast<double>(options_.rate))));
      }
      // Times the plug-in's call alone, leaving out the sleep before it and the copying after it.
      const Clock::time_point before = Clock::now();
      effect_.processReplacing(&effect_, inputPointers_.data(), outputPointers_.data(), frames);
      const double micros =
          std::chrono::duration<double, std::micro>(Clock::now() - before).count();
      worst_ = std::max(worst_, micros);
      for (std::size_t b = 0; b < buses_.size(); ++b) {
        const Bus& bus = buses_[b];
        // Each bus's samples were given their full length before this thread started, so the copy
        // needs no allocation. After 512 frames a stereo bus continues at float 1024.
        float* into = audio_[b].data() + static_cast<std::size_t>(written * bus.channels);
        for (int i = 0; i < frames; ++i)
          for (int c = 0; c < bus.channels; ++c)
            *into++ = outputs_[static_cast<std::size_t>(bus.firstChannel + c)]
                              [static_cast<std::size_t>(i)];
      }
      written += frames;
      // Posted after the copy, so a finished block is already in the audio when the main thread
      // goes on.
      done_.Post();
    }
    // The counts are read while the scope still exists, then it is closed before the thread ends.
    if (scope) {
      allocations_ = scope->Allocations();
      frees_ = scope->Frees();
      locks_ = scope->Locks();
      scope.reset();
    }
    // CPU time of this thread, so sleeping in real-time mode and waiting for the main thread add
    // next to nothing.
    cpuSeconds_ = ThreadCpuSeconds() - cpuStart;
  }

  AEffect& effect_;
  const RenderOptions& options_;
  const std::vector<Bus>& buses_;
  std::vector<std::vector<float>>& audio_;
  std::vector<std::vector<float>> inputs_, outputs_;
  std::vector<float*> inputPointers_, outputPointers_;
  Signal go_, done_;
  int frames_ = 0;  // written by the main thread before go_ is posted
  bool stop_ = false;
  double worst_ = 0.0;
  double cpuSeconds_ = 0.0;
  std::size_t allocations_ = 0, frees_ = 0, locks_ = 0;
  std::thread thread_;
};

// A block's MIDI as VstEvents, room made once for the most events any block has.
class BlockEvents {
 public:
  // VstEvents ends in an array of pointers that runs past its declared size, so room for capacity
  // more is added behind it. Words of pointer size keep the storage aligned for the cast. Neither
  // vector grows later, which keeps the event pointers valid until the next Fill.
  explicit BlockEvents(std::size_t capacity)
      : storage_(sizeof(VstEvents) / sizeof(std::uintptr_t) + capacity + 1, 0),
        midi_(std::max<std::size_t>(capacity, 1)) {}

  // The events of [first, first + frames) from the schedule, starting at next.
  VstEvents* Fill(const std::vector<ScheduledEvent>& schedule, std::size_t& next,
                  std::int64_t first, int frames) {
    auto* events = reinterpret_cast<VstEvents*>(storage_.data());
    events->numEvents = 0;
    // next carries over from block to block, so the schedule has to be in frame order and the
    // blocks asked for in sequence. The end is exclusive: with 512 frames from 0, an event at 512
    // waits for the next block.
    while (next < schedule.size() && schedule[next].frame < first + frames) {
      const ScheduledEvent& e = schedule[next++];
      VstMidiEvent& midi = midi_[static_cast<std::size_t>(events->numEvents)];
      midi = VstMidiEvent{};
      midi.type = kVstMidiType;
      midi.byteSize = sizeof(VstMidiEvent);
      // The offset is counted from the block's start: frame 700 in the block from 512 gives 188.
      midi.deltaFrames = static_cast<int>(e.frame - first);
      std::copy(e.bytes, e.bytes + 3, midi.midiData);
      events->events[events->numEvents++] = reinterpret_cast<VstEvent*>(&midi);
    }
    return events;
  }

 private:
  std::vector<std::uintptr_t> storage_;
  std::vector<VstMidiEvent> midi_;
};

// Sizes BlockEvents. It counts runs of events that share a block index, which needs the schedule
// in frame order: with blocks of 512, frames 0, 100, 511 and 512 give runs of 3 and 1, so 3.
// Render starts its blocks at multiples of the same size, so the count holds for its blocks; a
// larger block there would overrun the event storage.
std::size_t MostEventsInABlock(const std::vector<ScheduledEvent>& schedule, std::int64_t block) {
  std::size_t most = 0, count = 0;
  std::int64_t current = -1;
  for (const ScheduledEvent& e : schedule) {
    const std::int64_t index = e.frame / block;
    count = index == current ? count + 1 : 1;
    current = index;
    most = std::max(most, count);
  }
  return most;
}

// Position and tempo come from the transport, which may change or jump, while first counts the
// frames rendered so far. With first at 22050 and a rate of 44100 the time is 0.5e9 ns wherever
// the transport stands. The metre is fixed at 4/4.
VstTimeInfo TimeInfoOf(const TransportState& state, std::int64_t first, double rate) {
  VstTimeInfo info{};
  info.samplePos = state.samplePosition;
  info.sampleRate = rate;
  // The render's own clock, so that nothing the plug-in hears depends on when it runs.
  info.nanoSeconds = static_cast<double>(first) / rate * 1e9;
  info.ppqPos = state.quarterPosition;
  info.tempo = state.bpm;
  info.barStartPos = state.barStartQuarter;
  info.timeSigNumerator = 4;
  info.timeSigDenominator = 4;
  info.flags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
               kVstTimeSigValid | (state.playing ? kVstTransportPlaying : 0) |
               (state.changed ? kVstTransportChanged : 0);
  return info;
}

// Plays the schedule through the plug-in: the main thread sends each block's MIDI, the render
// thread processes it, and the main thread idles meanwhile.
void Render(VstPlugin& plugin, IdleClock& idle, const RenderOptions& options,
            const std::vector<ScheduledEvent>& schedule, Findings& findings) {
  const std::int64_t total = options.TotalFrames();
  // Gives each bus its full length now, since the render thread writes through these vectors and
  // they must not move while it runs.
  findings.audio.clear();
  for (const Bus& bus : findings.buses)
    findings.audio.emplace_back(static_cast<std::size_t>(total * bus.channels), 0.0f);
  TransportClock transport(options.transport, static_cast<double>(options.rate));
  BlockEvents events(MostEventsInABlock(schedule, options.block));
  std::size_t next = 0;
  VstTimeInfo info{};
  {
    BlockRenderer renderer(plugin.Effect(), options, findings.buses, findings.audio);
    for (std::int64_t first = 0; first < total; first += options.block) {
      // The last block may be short: 1200 frames in blocks of 512 run as 512, 512 and 176.
      const int frames = static_cast<int>(std::min(options.block, total - first));
      // Rewritten between blocks, while the render thread waits for its signal, so
      // processReplacing does not see it change. Next is called once per block, with the frames
      // that block really has.
      info = TimeInfoOf(transport.Next(frames), first, static_cast<double>(options.rate));
      VstPlugin::PublishTimeInfo(&info);
      VstEvents* block = events.Fill(schedule, next, first, frames);
      // Sent before the block is started, as a VST 2 plug-in expects its events ahead of the
      // processReplacing call they belong to.
      if (block->numEvents > 0) plugin.Dispatch(effProcessEvents, 0, 0, block);
      renderer.Start(frames);
      // There is no practical deadline, so the next block's time and events are not prepared until
      // this one is done.
      idle.WaitFor(renderer.Done(), Clock::time_point::max());
      ++findings.blocks;
    }
    // Joins the thread before its measurements are read.
    renderer.Stop();
    renderer.Collect(findings);
  }
  // info is a local, so the plug-in must not be pointed at it after this function returns.
  VstPlugin::PublishTimeInfo(nullptr);
  findings.rendered = true;
}

bool WriteBuses(const RenderOptions& options, Findings& findings, std::string& error) {
  // Taking an error code keeps this from throwing. A directory that could not be made shows when
  // the first file in it cannot be written.
  std::error_code failed;
  std::filesystem::create_directories(options.out, failed);
  for (std::size_t b = 0; b < findings.buses.size(); ++b) {
    const std::string file =
        (std::filesystem::path(options.out) / BusFileName(findings.buses[b], b)).string();
    if (!tools::WriteFloatWav(file, findings.audio[b],
                              static_cast<std::uint32_t>(findings.buses[b].channels),
                              static_cast<std::uint32_t>(options.rate))) {
      error = "cannot write '" + file + "'";
      return false;
    }
    // Recorded after the write succeeded, so after a failure the summary names the files that were
    // completed.
    findings.busFiles.push_back(file);
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  // fread returns 0 both at the end and on an error, and ferror tells them apart. An empty file is
  // read successfully as empty bytes.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool IsReadableFile(const std::string& path) {
  std::error_code failed;
  // Directories are ruled out first because fopen can open one for reading on some systems.
  if (std::filesystem::is_directory(path, failed)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// The steps of a render once the plug-in is open; the plug-in's suspend and close follow
// whatever this returns.
class RenderRun {
 public:
  // options, state and midi are kept as references, so they must outlive this object; RunRender
  // holds them until it returns. hasMidi is separate from midi because a MIDI file may yield no
  // events.
  RenderRun(VstPlugin& plugin, const RenderOptions& options, const std::string& state,
            const std::vector<ScheduledEvent>& midi, bool hasMidi)
      : plugin_(plugin),
        data_(plugin),
        idle_(plugin),
        options_(options),
        state_(state),
        midi_(midi),
        hasMidi_(hasMidi) {}

  int Run(const std::string& song) {
    findings_.buses = FindBuses(plugin_);
    // Rate and block size are set while the plug-in is still suspended, as VST 2 asks, and so
    // before effMainsChanged below.
    plugin_.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(options_.rate));
    plugin_.Dispatch(effSetBlockSize, 0, static_cast<VstIntPtr>(options_.block));
    // The answer to prompts is handed over before the state or a song is loaded, so it is in place
    // if either raises one: "ok" with the new path when relocating, otherwise "cancel" with a null
    // file.
    JsonWriter prompt;
    prompt.BeginObject().Key("box").String(options_.relocate ? "ok" : "cancel").Key("file");
    if (options_.relocate) {
      prompt.String(*options_.relocate);
    } else {
      prompt.Null();
    }
    prompt.EndObject();
    if (!data_.Prompt(prompt.Text())) return Fail(kExitPluginFailed, data_.Failure());
    if (options_.state) {
      // A writable copy, as effSetChunk takes a plain pointer. The added zero ends the text for a
      // plug-in that reads it as a string, but is not part of the size passed.
      std::vector<char> bytes(state_.begin(), state_.end());
      bytes.push_back('\0');
      plugin_.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state_.size()), bytes.data());
    }
    plugin_.Dispatch(effMainsChanged, 0, 1);
    // Remembered for Finish, which suspends the plug-in only if this point was reached.
    resumed_ = true;
    if (!song.empty()) {
      JsonWriter load;
      load.BeginObject().Key("name").String("LoadSourceSong");
      load.Key("endpoint").String("application.project");
      load.Key("parameters").BeginObject().Key("file").String(song).EndObject();
      load.EndObject();
      std::string response;
      if (!data_.Command(load.Text(), response)) return Fail(kExitPluginFailed, data_.Failure());
      if (!Succeeded(response)) {
        // Kept before failing, so the summary shows the refusal. The answer to a successful load
        // is not listed among the commands.
        findings_.commands.push_back(response);
        return Fail(kExitBadInput, "the plug-in refused the song '" + song + "': " + response);
      }
    }
    // Commands wait until the analysis is complete or it is clear that there is no song.
    switch (WaitForSong(data_, idle_, !song.empty())) {
      case SongOutcome::READY:
      case SongOutcome::NO_SONG:
        break;
      case SongOutcome::REFUSED:
        return Fail(kExitBadInput, "the plug-in could not load the song");
      case SongOutcome::NOT_HELD:
        return Fail(kExitBadInput, "the plug-in holds no song after loading '" + song + "'");
      case SongOutcome::MISSING:
        return Fail(kExitBadInput, "the song is missing");
      case SongOutcome::TIMED_OUT:
        return Fail(kExitPluginFailed, "the analysis did not finish in time");
      case SongOutcome::NO_ANSWER:
        return Fail(kExitPluginFailed, data_.Failure());
    }
    // Sent in the order given, stopping at the first that is not answered with SUCCESS. Its
    // response is stored before the check, so the summary ends with the one that failed.
    std::vector<std::string> commands = options_.commands;
    if (options_.UsesDefaultCommand()) commands.push_back(kDefaultCommand);
    for (const std::string& command : commands) {
      std::string response;
      if (!data_.Command(command, response)) return Fail(kExitPluginFailed, data_.Failure());
      findings_.commands.push_back(response);
      if (!Succeeded(response))
        return Fail(kExitBadInput, "the command " + command + " was answered " + response);
    }
    // Lets the plug-in idle for 200 ms after the last command before its palette is read.
    idle_.Idle(kSettleTime);
    std::string palette;
    bool present = false;
    if (!data_.Get(kPaletteEndpoint, palette, present))
      return Fail(kExitPluginFailed, data_.Failure());
    findings_.pads = ReadPadSlices(palette);
    std::vector<ScheduledEvent> schedule = midi_;
    // A MIDI file replaces the pad pattern even when it holds no events, which then renders
    // without notes. Otherwise the pads found in the palette are scheduled over the render's
    // length.
    if (!hasMidi_) {
      std::vector<int> pads;
      for (const PadSlice& pad : findings_.pads) pads.push_back(pad.pad);
      schedule = SchedulePads(pads, options_.bpm, static_cast<double>(options_.rate),
                              options_.TotalFrames());
    }
    Render(plugin_, idle_, options_, schedule, findings_);
    idle_.Idle(kSettleTime);
    // Saved after the render, so the file holds the state as playing left it.
    if (options_.saveState) {
      void* chunk = nullptr;
      const VstIntPtr size = plugin_.Dispatch(effGetChunk, 0, 0, &chunk);
      std::string bytes;
      // The chunk's memory belongs to the plug-in, so it is copied before anything else is asked
      // of it.
      if (size > 0 && chunk != nullptr)
        bytes.assign(static_cast<const char*>(chunk), static_cast<std::size_t>(size));
      std::FILE* file = std::fopen(options_.saveState->c_str(), "wb");
      const bool written =
          file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      // Buffered bytes may fail to reach the disk until the file is closed, so the close is
      // checked as well as the write. A file that did not open falls through to the check below.
      if (file != nullptr && std::fclose(file) != 0)
        return Fail(kExitBadInput, "cannot write '" + *options_.saveState + "'");
      if (!written) return Fail(kExitBadInput, "cannot write '" + *options_.saveState + "'");
    }
    return kExitDone;
  }

  // The summary's readings, made before the plug-in is suspended; false when it gave no answer.
  bool Finish() {
    std::string log;
    // Called whatever Run returned, so a failed render still reports its prompts and song. A
    // missing log does not stop the song from being read, and the plug-in is suspended after both.
    if (data_.PromptLog(log)) findings_.prompts = log;
    const bool songRead = ReadSong(data_, findings_);
    if (resumed_) plugin_.Dispatch(effMainsChanged, 0, 0);
    return songRead && findings_.prompts.has_value();
  }

  Findings& GetFindings() { return findings_; }
  const std::string& Failure() const { return data_.Failure(); }

 private:
  // The response has to be a JSON object whose "type" is the string "SUCCESS"; anything else,
  // including text that does not parse, counts as a refusal.
  static bool Succeeded(const std::string& response) {
    rapidjson::Document document;
    document.Parse(response.c_str(), response.size());
    return !document.HasParseError() && document.IsObject() && document.HasMember("type") &&
           document["type"].IsString() && std::string(document["type"].GetString()) == "SUCCESS";
  }

  VstPlugin& plugin_;
  PluginData data_;
  IdleClock idle_;
  const RenderOptions& options_;
  const std::string& state_;
  const std::vector<ScheduledEvent>& midi_;
  bool hasMidi_;
  bool resumed_ = false;
  Findings findings_;
};

// Gives an opened plug-in, which the caller has to end with effClose, or null with error filled
// in. The replacing flag is checked before effOpen, because the render has no other way to process
// audio.
std::unique_ptr<VstPlugin> Open(const std::string& path, const HostAnswers& answers,
                                std::string& error) {
  std::unique_ptr<VstPlugin> plugin = VstPlugin::Load(path, answers, error);
  if (plugin == nullptr) return nullptr;
  if ((plugin->Effect().flags & effFlagsCanReplacing) == 0) {
    error = "the plug-in cannot process replacing";
    plugin->Dispatch(effClose);  // the plug-in frees what its entry point made
    return nullptr;
  }
  plugin->Dispatch(effOpen);
  return plugin;
}

}  // namespace

int RunScan(const ScanOptions& options) {
  HostAnswers answers;
  answers.productName = options.hostName;
  std::string error;
  std::unique_ptr<VstPlugin> plugin = Open(options.plugin, answers, error);
  if (plugin == nullptr) return Fail(kExitPluginFailed, error);
  PluginData data(*plugin);
  JsonWriter out;
  out.BeginObject();
  out.Key("unique_id").String(UniqueId(plugin->Effect().uniqueID));
  out.Key("name").String(Text(*plugin, effGetEffectName));
  out.Key("vendor").String(Text(*plugin, effGetVendorString));
  out.Key("inputs").Integer(plugin->Effect().numInputs);
  out.Key("outputs").Integer(plugin->Effect().numOutputs);
  out.Key("buses").BeginArray();
  for (const Bus& bus : FindBuses(*plugin)) {
    out.BeginObject()
        .Key("name")
        .String(bus.name)
        .Key("channels")
        .Integer(bus.channels)
        .EndObject();
  }
  out.EndArray();
  // The plug-in is closed before this result is looked at, so both outcomes close it. Nothing has
  // been printed yet, which means a failed scan leaves standard output empty.
  const bool parameters = WriteParameters(*plugin, data, out, error);
  out.EndObject();
  plugin->Dispatch(effClose);
  if (!parameters) return Fail(kExitPluginFailed, error);
  std::printf("%s\n", out.Text().c_str());
  // Printed text may still sit in the buffer, so a full disk or closed pipe can first show at the
  // flush.
  return std::fflush(stdout) == 0 ? kExitDone : Fail(kExitBadInput, "cannot write the output");
}

int RunRender(const RenderOptions& options) {
  // Bad input is found before the plug-in is loaded.
  std::string state;
  // An empty state file is accepted here; whether state is restored depends on the option being
  // given, not on its length.
  if (options.state && !ReadFile(*options.state, state))
    return Fail(kExitBadInput, "cannot read state '" + *options.state + "'");
  std::vector<ScheduledEvent> midi;
  if (options.midi) {
    std::string bytes, error;
    MidiFile file;
    if (!ReadFile(*options.midi, bytes))
      return Fail(kExitBadInput, "cannot read MIDI file '" + *options.midi + "'");
    if (!ReadMidiFile(bytes, file, error))
      return Fail(kExitBadInput, "MIDI file '" + *options.midi + "': " + error);
    midi = ScheduleMidiFile(file, options.bpm, static_cast<double>(options.rate),
                            options.TotalFrames());
  }
  if (options.song && !IsReadableFile(*options.song))
    return Fail(kExitBadInput, "cannot read song '" + *options.song + "'");
  DemoSong demo;
  std::string song = options.song.value_or("");
  // Used when neither a song nor a state was named. With a state alone, song stays empty and no
  // load is sent, so the render plays whatever the state holds.
  if (options.UsesDemoSong()) {
    std::string error;
    if (!demo.Make(error)) return Fail(kExitBadInput, error);
    song = demo.Path();
  }

  HostAnswers answers;
  answers.productName = options.hostName;
  answers.rate = static_cast<double>(options.rate);
  answers.block = options.block;
  answers.realtime = options.realtime;
  std::string error;
  std::unique_ptr<VstPlugin> plugin = Open(options.plugin, answers, error);
  if (plugin == nullptr) return Fail(kExitPluginFailed, error);
  int status = kExitDone;
  bool answered = true;
  Findings* findings = nullptr;
  std::unique_ptr<RenderRun> run =
      std::make_unique<RenderRun>(*plugin, options, state, midi, options.midi.has_value());
  status = run->Run(song);
  // Needs the plug-in still open, so it comes before effClose. What the findings hold by then is
  // the host's own copy and can be used after the close.
  answered = run->Finish();
  plugin->Dispatch(effClose);
  findings = &run->GetFindings();
  // A failure from Run keeps its own status; missing answers in Finish matter only to a run that
  // had succeeded.
  if (status == kExitDone && !answered) status = Fail(kExitPluginFailed, run->Failure());
  // Locks are reported in the summary but do not change the exit status; allocations and frees do.
  if (status == kExitDone && findings->rtChecked &&
      (findings->allocations != 0 || findings->frees != 0)) {
    std::fprintf(stderr, "corvane-host: the render thread allocated %zu and freed %zu times\n",
                 findings->allocations, findings->frees);
    status = kExitNotRealtimeSafe;
  }
  // A render that failed the real-time check is complete, so its audio is written too. If the
  // write fails, bad input replaces the earlier status.
  if (status == kExitDone || status == kExitNotRealtimeSafe) {
    if (!WriteBuses(options, *findings, error)) status = Fail(kExitBadInput, error);
  }
  // Printed once the plug-in was opened, whatever the status, so a caller gets the findings of a
  // failed render as well.
  WriteSummary(options, *findings);
  return status;
}

}  // namespace corvane::host
