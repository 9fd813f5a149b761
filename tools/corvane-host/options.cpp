/*
 * Turns the arguments of the two subcommands into option structures. Each parser first resets its
 * structure to the defaults, then registers one handler per option that checks and stores the
 * value, and then runs the shared command line. What depends on several options at once, the
 * transport list and the size of the output, is settled only after all arguments are read. On
 * false the status holds the exit code and the options may be half filled.
 */
#include "corvane-host/options.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/command_line.h"
#include "common/wav_file.h"

namespace corvane::host {

// One JSON object, the form that --command also demands.
const char* const kDefaultCommand =
    R"({"name":"AutoSetSlices","endpoint":"application.project.sourceSong.slicePalette","parameters":{}})";

const char* const kUsage =
    "usage: corvane-host scan [--plugin PATH] [--host-name NAME]\n"
    "       corvane-host render [--plugin PATH] [--rate HZ] [--block FRAMES] [--host-name NAME]\n"
    "           [--song FILE] [--state FILE] [--command JSON]... [--midi FILE.mid] [--bpm BPM]\n"
    "           [--seconds S] [--relocate PATH] [--realtime] [--out DIR] [--save-state FILE]\n"
    "           [--transport TEXT] [--rt-check]";

// The defaults and limits are spelled out as plain text, so a change to one of them must be made
// here as well.
const char* const kHelp =
    "A plain VST2 host. Its main thread makes every call of the plug-in's dispatcher, with an\n"
    "idle call every 10 ms while it waits; a render thread calls processReplacing.\n"
    "\n"
    "scan prints the plug-in's identity, buses and parameters as one JSON object.\n"
    "render loads a song (without --song and --state a 30 s demo made by sox), runs the data\n"
    "commands (without --command and --state one \"AutoSetSlices\"), plays --seconds of MIDI\n"
    "(without --midi the pads holding a slice, one per beat) and writes DIR/<bus>.wav for every\n"
    "output bus and one JSON summary on standard output; in it \"worst_block_us\" is the longest\n"
    "processReplacing call and \"cpu_seconds\" the render thread's processor time.\n"
    "  --plugin PATH       the plug-in (default: CorvaneTrove.so beside corvane-host)\n"
    "  --host-name NAME    the host's product string (default corvane-host)\n"
    "  --rate HZ           sample rate (default 44100)\n"
    "  --block FRAMES      block size (default 512)\n"
    "  --song FILE         the source song to load\n"
    "  --state FILE        a plug-in state to restore first\n"
    "  --command JSON      a data command to run, in order; repeatable\n"
    "  --midi FILE.mid     notes from a MIDI file of format 0 or 1, placed by beats at --bpm\n"
    "  --bpm BPM           the transport's tempo (default 120)\n"
    "  --seconds S         how long to render (default 8)\n"
    "  --relocate PATH     answer OK to the missing-file box, choosing PATH (else Cancel)\n"
    "  --realtime          pace the blocks at the sample rate\n"
    "  --out DIR           where the WAV files go (default render)\n"
    "  --save-state FILE   the plug-in's state after the render\n"
    "  --transport TEXT    transport changes \"seconds:bpm:playing\" joined by \",\"\n"
    "                      (default \"0:BPM:1\")\n"
    "  --rt-check          count allocations, frees and locks on the render thread from the\n"
    "                      second block on, reported as \"rt\"\n"
    "Exit status: 0 done; 2 bad input (a bad flag or value, an unreadable file, a command not\n"
    "answered SUCCESS, a song refused or missing); 3 the plug-in failed (not loaded or opened, no\n"
    "answer on its vendor opcode, the analysis past 600 s); 4 the render thread allocated or "
    "freed.\n";

namespace {

constexpr std::size_t kMaxHostName = 63;  // the product string a host hands back holds 64 bytes

std::string Absolute(const char* path) {
  std::error_code error;
  // The path need not exist. Names are tidied by text alone, so from /work, "a/../b.wav" becomes
  // "/work/b.wav"; if the current folder cannot be found, the path stays as given.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.lexically_normal().string();
}

// The drivers' command line ends with status 1 for bad arguments; here they are bad input.
bool Parse(tools::CommandLine& line, int argc, char** argv, int& status) {
  int lineStatus = 0;
  // Dropping the first argument puts the subcommand where a program's name usually stands, so
  // parsing needs at least that one argument.
  const bool parsed = line.Parse(argc - 1, argv + 1, 0, 0, lineStatus);
  // Stopping with status 0 is no error, so the program ends as done. On success the caller's
  // status is left alone.
  if (!parsed) status = lineStatus == 0 ? kExitDone : kExitBadInput;
  return parsed;
}

bool ParseHostName(const char* value, std::string& name) {
  // Counts bytes, not characters: 63 and the terminating zero fill the 64. An empty name is
  // accepted.
  if (std::string(value).size() > kMaxHostName) return false;
  name = value;
  return true;
}

}  // namespace

std::int64_t RenderOptions::TotalFrames() const {
  // 8 s at 44100 Hz are 352800 frames. The largest values allowed, 3600 s at 768000 Hz, give
  // 2764800000, more than a signed 32-bit number holds.
  return static_cast<std::int64_t>(std::llround(seconds * static_cast<double>(rate)));
}

bool ParseScan(int argc, char** argv, const std::string& defaultPlugin, ScanOptions& options,
               int& status) {
  options = ScanOptions();
  // Set before parsing, so that --plugin replaces it.
  options.plugin = defaultPlugin;
  tools::CommandLine line("corvane-host", kUsage, kHelp);
  // The comma expression stores the value first and then refuses it if it is empty.
  line.AddOption("--plugin", [&](const char* v) { return (options.plugin = v), *v != '\0'; });
  line.AddOption("--host-name", [&](const char* v) { return ParseHostName(v, options.hostName); });
  return Parse(line, argc, argv, status);
}

bool ParseRender(int argc, char** argv, const std::string& defaultPlugin, RenderOptions& options,
                 int& status) {
  options = RenderOptions();
  options.plugin = defaultPlugin;
  std::string transport;
  bool transportGiven = false;
  tools::CommandLine line("corvane-host", kUsage, kHelp);
  line.AddOption("--plugin", [&](const char* v) { return (options.plugin = v), *v != '\0'; });
  line.AddOption("--host-name", [&](const char* v) { return ParseHostName(v, options.hostName); });
  line.AddOption("--rate",
                 [&](const char* v) { return tools::ParseWhole(v, 1000, 768000, options.rate); });
  line.AddOption("--block",
                 [&](const char* v) { return tools::ParseWhole(v, 1, 65536, options.block); });
  // Here the test for an empty value comes first, since an empty path would otherwise resolve to
  // the current folder.
  line.AddOption("--song", [&](const char* v) { return *v && (options.song = Absolute(v), true); });
  line.AddOption("--state", [&](const char* v) { return *v && (options.state = v, true); });
  // The JSON is parsed only to check it, and the text is kept as typed. Valid JSON that is no
  // object, such as [1], is refused too. Repeated options add up in the order given.
  line.AddOption("--command", [&](const char* v) {
    rapidjson::Document document;
    document.Parse(v);
    if (document.HasParseError() || !document.IsObject()) return false;
    options.commands.emplace_back(v);
    return true;
  });
  line.AddOption("--midi", [&](const char* v) { return *v && (options.midi = v, true); });
  line.AddOption("--bpm", [&](const char* v) {
    // A tempo of 0 must not get through, because the frame of a beat is found by dividing by it.
    return tools::ParseDecimal(v, options.bpm) && options.bpm > 0.0 && options.bpm <= 999.0;
  });
  // 0 is allowed and gives a render of no frames.
  line.AddOption("--seconds", [&](const char* v) {
    return tools::ParseDecimal(v, options.seconds) && options.seconds >= 0.0 &&
           options.seconds <= 3600.0;
  });
  line.AddOption("--relocate",
                 [&](const char* v) { return *v && (options.relocate = Absolute(v), true); });
  line.AddFlag("--realtime", options.realtime);
  line.AddOption("--out", [&](const char* v) { return (options.out = v), *v != '\0'; });
  line.AddOption("--save-state",
                 [&](const char* v) { return *v && (options.saveState = v, true); });
  // The list made here is thrown away: it serves to refuse bad text while the option is being
  // read. If the option is repeated, the last text counts.
  line.AddOption("--transport", [&](const char* v) {
    transport = v;
    transportGiven = true;
    std::vector<TransportChange> changes;
    return ParseTransport(transport, changes);
  });
  line.AddFlag("--rt-check", options.rtCheck);
  if (!Parse(line, argc, argv, status)) return false;

  // The transport starts as the default item; given items change it from their times on.
  options.transport = {TransportChange{0.0, options.bpm, true}};
  if (transportGiven) {
    std::vector<TransportChange> changes;
    // Parsed again only now because the default item before it needs the final tempo, and --bpm
    // may come after --transport. The text has already passed the same parse, so the result is not
    // checked.
    ParseTransport(transport, changes);
    options.transport.insert(options.transport.end(), changes.begin(), changes.end());
    // Stable, so an item given for second 0 stays behind the default one: --bpm 120 with "0:90:1"
    // leaves 120 first and 90 after it, both at 0.
    std::stable_sort(
        options.transport.begin(), options.transport.end(),
        [](const TransportChange& a, const TransportChange& b) { return a.seconds < b.seconds; });
  }
  // Every bus is held in memory and written as one stereo WAV file of 32-bit sizes.
  if (static_cast<double>(options.TotalFrames()) * 2.0 * 4.0 >
      static_cast<double>(tools::kMaxWavDataBytes)) {
    // Rate and length can each be in range and still be too much together: 3600 s at 768000 Hz
    // would take 22118400000 bytes per bus, at two channels of four bytes a frame. At 44100 Hz the
    // same hour takes 1270080000.
    std::fprintf(stderr, "corvane-host: --seconds times --rate is too long for a WAV file\n");
    status = kExitBadInput;
    return false;
  }
  return true;
}

}  // namespace corvane::host
