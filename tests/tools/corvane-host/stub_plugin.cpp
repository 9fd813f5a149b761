// A small VST2 instrument over the fst headers for corvane-host's tests: it records the host's
// calls and threads, answers the product's vendor requests from a script, and plays what it hears
// back as audio, so the host's order of calls, its MIDI timing and its transport can be checked.
//
// CORVANE_STUB_MODE holds words separated by commas: "no-effect" (the entry point makes none),
// "no-vendor" (the vendor opcode answers nothing), "refused" or "missing" (the song's content
// status 2 or 1), "slow" (the analysis never ends), "fail-command" (every command but the song's
// load is refused), "no-song" (a loaded song never shows), "no-replacing" (no processReplacing
// flag), "allocate" (processReplacing allocates). At effClose the calls are written to
// CORVANE_STUB_LOG, one line each as
// "<call> <thread>" ("main" for the thread that called VSTPluginMain, "render" for the first to
// call processReplacing, else "other"), repeats of a line folded into " xN".
//
// Outputs "main L", "main R", "aux L", "aux R": the last note-on's note number, its velocity while
// it is held, the block's tempo and, while the transport plays, the block's quarter position (-1
// when stopped).
#include <fst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t Code(const char (&t)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

bool Mode(const char* word) {
  const char* mode = std::getenv("CORVANE_STUB_MODE");
  if (mode == nullptr) return false;
  const std::string list = std::string(",") + mode + ",";
  return list.find(std::string(",") + word + ",") != std::string::npos;
}

struct Pending {
  int frame;
  unsigned char bytes[3];
};

struct Stub {
  AEffect effect{};
  audioMasterCallback host = nullptr;
  std::thread::id main;
  std::atomic<std::thread::id> render{};
  std::mutex logLock;  // the stub's own record; never taken on the render thread
  std::vector<std::string> log;
  std::string held;  // the text 'DRsp' hands out
  std::string state = "stub state";
  bool songLoaded = false;
  std::string songFile;
  int analysisPolls = 0;
  std::atomic<long> processCalls{0};
  std::atomic<bool> processOffMain{false};
  // The render thread's own.
  Pending pending[4096];
  int pendingCount = 0;
  float note = 0.0f, velocity = 0.0f;

  const char* Thread() {
    const std::thread::id self = std::this_thread::get_id();
    if (self == main) return "main";
    if (self == render.load()) return "render";
    return "other";
  }
  void Record(const std::string& call) {
    const std::string line = call + " " + Thread();
    std::lock_guard<std::mutex> lock(logLock);
    log.push_back(line);
  }
};

Stub* Of(AEffect* effect) { return static_cast<Stub*>(effect->object); }

void WriteLog(Stub& stub) {
  const char* path = std::getenv("CORVANE_STUB_LOG");
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  std::lock_guard<std::mutex> lock(stub.logLock);
  for (std::size_t i = 0; i < stub.log.size();) {
    std::size_t j = i;
    while (j < stub.log.size() && stub.log[j] == stub.log[i]) ++j;
    if (j - i > 1) {
      std::fprintf(file, "%s x%zu\n", stub.log[i].c_str(), j - i);
    } else {
      std::fprintf(file, "%s\n", stub.log[i].c_str());
    }
    i = j;
  }
  std::fprintf(file, "process %s x%ld\n", stub.processOffMain ? "render" : "main",
               stub.processCalls.load());
  std::fclose(file);
}

// "song <bytes> <FNV-1a of the bytes>" of the file the host had the stub load.
std::string SongDigest(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "song unreadable";
  std::uint64_t hash = 14695981039346656037ull, size = 0;
  for (int c; (c = std::fgetc(file)) != EOF; ++size)
    hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  std::fclose(file);
  return "song " + std::to_string(size) + " " + std::to_string(hash);
}

std::string Value(const char* name, const std::string& data) {
  return std::string("{\"name\":\"") + name + "\",\"data\":" + data + "}";
}

// The answer to 'DGet' at an endpoint; empty for nothing there.
std::string Get(Stub& stub, const std::string& endpoint) {
  const std::string song = "application.project.sourceSong";
  if (!stub.songLoaded || Mode("no-song")) return "";
  if (endpoint == song + ".ContentStatus")
    return Value("ContentStatus", Mode("refused") ? "\"2\"" : Mode("missing") ? "\"1\"" : "\"0\"");
  if (endpoint == song + ".Analysis") {
    // Done after a few polls, so that the host has to wait.
    ++stub.analysisPolls;
    return Value("Analysis", Mode("slow") || stub.analysisPolls < 4 ? "0.5" : "1");
  }
  if (endpoint == song + ".File") return Value("File", "\"" + stub.songFile + "\"");
  if (endpoint == song + ".Length") return Value("Length", "30");
  if (endpoint == song + ".BPM") return Value("BPM", "120.5");
  if (endpoint == song + ".OriginalBPM") return Value("OriginalBPM", "120.25");
  // Enumerated values come as their decimal text.
  if (endpoint == song + ".Key") return Value("Key", "\"19\"");
  if (endpoint == song + ".PitchShiftingMethod") return Value("PitchShiftingMethod", "0");
  if (endpoint == "application.StatusMessage")
    return Value("StatusMessage", "\"2026-01-01T00:00:00Z^Warning^All is well^Learn more^\"");
  if (endpoint == song + ".slicePalette")
    return R"({"slicePalette":{"slicePad":[{"slice":{"StartPosition":0.5,"EndPosition":1,)"
           R"("OutputChannel":0}},{},{"slice":{"StartPosition":2,"EndPosition":2.25,)"
           R"("OutputChannel":1}}]}})";
  return "";
}

VstIntPtr Vendor(Stub& stub, VstIntPtr value, void* ptr) {
  if (Mode("no-vendor")) return 0;
  const auto request = static_cast<std::uint32_t>(value);
  const std::string text = ptr != nullptr ? static_cast<const char*>(ptr) : "";
  if (request == Code("DRsp")) {
    std::memcpy(ptr, stub.held.c_str(), stub.held.size() + 1);
    const auto size = static_cast<VstIntPtr>(stub.held.size());
    stub.held.clear();
    return size;
  }
  if (request == Code("Prmt")) {
    stub.Record("Prmt " + text);
    stub.held = text;  // the script taken
  } else if (request == Code("DCmd")) {
    stub.Record("DCmd " + text);
    const bool load = text.find("\"LoadSourceSong\"") != std::string::npos;
    if (load) {
      stub.songLoaded = true;
      const std::size_t key = text.find("\"file\"");
      const std::size_t open = text.find('"', text.find(':', key) + 1);
      if (key != std::string::npos && open != std::string::npos)
        stub.songFile = text.substr(open + 1, text.find('"', open + 1) - open - 1);
      stub.Record(SongDigest(stub.songFile));
    }
    stub.held = !load && Mode("fail-command")
                    ? R"({"type":"INVALID_COMMAND","error":"Refused","execution_time":0})"
                    : R"({"type":"SUCCESS","error":"","execution_time":0})";
  } else if (request == Code("DGet")) {
    stub.held = Get(stub, text);
  } else if (request == Code("PLog")) {
    stub.held = R"([{"kind":"box","title":"Stub","text":"Where?","answer":"cancel"}])";
  } else if (request == Code("PIds")) {
    stub.held = R"([{"id":"GAIN","min":-60,"max":6,"step":0,"default":0},)"
                R"({"id":"MODE","min":0,"max":4,"step":1,"default":2}])";
  } else {
    return 0;
  }
  return static_cast<VstIntPtr>(stub.held.size());
}

VstIntPtr Dispatcher(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                     float opt) {
  Stub& stub = *Of(effect);
  switch (opcode) {
    case effEditIdle:
      stub.Record("idle");
      return 0;
    case effOpen:
      stub.Record("open");
      return 0;
    case effClose: {
      stub.Record("close");
      WriteLog(stub);
      delete &stub;
      return 0;
    }
    case effSetSampleRate:
      stub.Record("rate " + std::to_string(static_cast<int>(opt)));
      return 0;
    case effSetBlockSize:
      stub.Record("block " + std::to_string(value));
      return 0;
    case effMainsChanged:
      stub.Record(value ? "resume" : "suspend");
      return 0;
    case effSetChunk:
      stub.state.assign(static_cast<const char*>(ptr), static_cast<std::size_t>(value));
      stub.Record("setChunk " + std::to_string(value));
      return 0;
    case effGetChunk:
      stub.Record("getChunk");
      *static_cast<void**>(ptr) = stub.state.data();
      return static_cast<VstIntPtr>(stub.state.size());
    case effProcessEvents: {
      stub.Record("events");
      const auto* events = static_cast<const VstEvents*>(ptr);
      for (int i = 0; i < events->numEvents && stub.pendingCount < 4096; ++i) {
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
        Pending& p = stub.pending[stub.pendingCount++];
        p.frame = midi->deltaFrames;
        std::memcpy(p.bytes, midi->midiData, 3);
      }
      return 1;
    }
    case effGetEffectName:
      std::strcpy(static_cast<char*>(ptr), "Stub");
      return 1;
    case effGetVendorString:
      std::strcpy(static_cast<char*>(ptr), "Corvane Tests");
      return 1;
    case effGetParamName:
      std::strcpy(static_cast<char*>(ptr), index == 0 ? "Gain" : "Mode");
      return 0;
    case effGetParamLabel:
      std::strcpy(static_cast<char*>(ptr), index == 0 ? "dB" : "");
      return 0;
    case effGetParamDisplay:
      std::strcpy(static_cast<char*>(ptr), index == 0 ? "0.00" : "Slicer");
      return 0;
    case effGetOutputProperties: {
      if (index < 0 || index > 3) return 0;
      auto* pin = static_cast<VstPinProperties*>(ptr);
      std::snprintf(pin->label, sizeof pin->label, "%s %s", index < 2 ? "main" : "aux",
                    index % 2 == 0 ? "L" : "R");
      pin->arrangementType = kSpeakerArrStereo;
      return 1;
    }
    case effVendorSpecific:
      if (index != static_cast<int>(Code("Crvn"))) return 0;
      return Vendor(stub, value, ptr);
    default:
      return 0;
  }
}

void ProcessReplacing(AEffect* effect, float** /*inputs*/, float** outputs, int frames) {
  Stub& stub = *Of(effect);
  std::thread::id none{};
  stub.render.compare_exchange_strong(none, std::this_thread::get_id());
  if (std::this_thread::get_id() != stub.main) stub.processOffMain = true;
  ++stub.processCalls;
  const auto* time = reinterpret_cast<const VstTimeInfo*>(
      stub.host(effect, audioMasterGetTime, 0, 0, nullptr, 0.0f));
  const float tempo = time != nullptr ? static_cast<float>(time->tempo) : 0.0f;
  const float quarter = time == nullptr                        ? -2.0f
                        : (time->flags & kVstTransportPlaying) ? static_cast<float>(time->ppqPos)
                                                               : -1.0f;
  int next = 0;
  for (int i = 0; i < frames; ++i) {
    for (; next < stub.pendingCount && stub.pending[next].frame <= i; ++next) {
      const unsigned char* b = stub.pending[next].bytes;
      if ((b[0] & 0xf0) == 0x90 && b[2] > 0) {
        stub.note = b[1];
        stub.velocity = b[2];
      } else if (((b[0] & 0xf0) == 0x80 || (b[0] & 0xf0) == 0x90) && b[1] == stub.note) {
        stub.velocity = 0.0f;
      }
    }
    outputs[0][i] = stub.note;
    outputs[1][i] = stub.velocity;
    outputs[2][i] = tempo;
    outputs[3][i] = quarter;
  }
  stub.pendingCount = 0;
  if (Mode("allocate")) {
    static void* volatile sink;
    sink = std::malloc(64);
    std::free(sink);
  }
}

float GetParameter(AEffect* /*effect*/, int index) { return index == 0 ? 0.75f : 0.5f; }
void SetParameter(AEffect* /*effect*/, int /*index*/, float /*value*/) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
  if (Mode("no-effect")) return nullptr;
  auto* stub = new Stub();
  stub->host = host;
  stub->main = std::this_thread::get_id();
  char product[kVstMaxProductStrLen] = {};
  host(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f);
  stub->Record(std::string("product ") + product);
  AEffect& e = stub->effect;
  e.magic = kEffectMagic;
  e.dispatcher = &Dispatcher;
  e.setParameter = &SetParameter;
  e.getParameter = &GetParameter;
  e.processReplacing = &ProcessReplacing;
  e.numPrograms = 1;
  e.numParams = 2;
  e.numInputs = 0;
  e.numOutputs = 4;
  e.flags =
      effFlagsIsSynth | effFlagsProgramChunks | (Mode("no-replacing") ? 0 : effFlagsCanReplacing);
  e.object = stub;
  e.uniqueID = static_cast<std::int32_t>(Code("Stub"));
  return &e;
}
