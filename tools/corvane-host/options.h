#pragma once
// corvane-host's command line: what "scan" and "render" take, their defaults and the checks of
// every value before anything is loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane-host/transport.h"

namespace corvane::host {

// Exit statuses of corvane-host.
enum ExitStatus : int {
  kExitDone = 0,
  kExitBadInput = 2,
  kExitPluginFailed = 3,
  kExitNotRealtimeSafe = 4,
};

struct ScanOptions {
  std::string plugin;
  std::string hostName = "corvane-host";
};

struct RenderOptions {
  std::string plugin;
  std::string hostName = "corvane-host";
  std::int64_t rate = 44100;
  std::int64_t block = 512;
  std::optional<std::string> song;  // absolute
  std::optional<std::string> state;
  std::vector<std::string> commands;  // JSON objects, as given
  std::optional<std::string> midi;
  double bpm = 120.0;
  double seconds = 8.0;
  std::optional<std::string> relocate;  // absolute
  bool realtime = false;
  std::string out = "render";
  std::optional<std::string> saveState;
  // The transport's items, starting from "0:BPM:1".
  std::vector<TransportChange> transport;
  bool rtCheck = false;

  // Whether the render makes and loads the demo song, and sends the default command.
  bool UsesDemoSong() const { return !song && !state; }
  bool UsesDefaultCommand() const { return commands.empty() && !state; }
  std::int64_t TotalFrames() const;
};

// The command that lays slices when the render names none.
extern const char* const kDefaultCommand;

// Parses argv (argv[0] the program, argv[1] "scan" or "render"). False when the program ends
// here with status: 0 after --help, kExitBadInput after a bad command line (a line on standard
// error says what).
bool ParseScan(int argc, char** argv, const std::string& defaultPlugin, ScanOptions& options,
               int& status);
bool ParseRender(int argc, char** argv, const std::string& defaultPlugin, RenderOptions& options,
                 int& status);

// The usage of the whole program, for a missing or unknown subcommand and top-level --help.
extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace corvane::host
