// corvane-host: a plain VST2 host for the command line. "scan" prints what a plug-in declares;
// "render" loads a song into the plug-in, runs data commands, plays MIDI through it and writes its
// output buses as WAV files with a JSON summary. It links nothing of the product.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "corvane-host/options.h"
#include "corvane-host/session.h"

namespace {

// The plug-in beside the program.
std::string DefaultPlugin() {
  char self[PATH_MAX] = {};
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (size <= 0) return "CorvaneTrove.so";
  return (std::filesystem::path(std::string(self, static_cast<std::size_t>(size))).parent_path() /
          "CorvaneTrove.so")
      .string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::host;
  const std::string command = argc > 1 ? argv[1] : "";
  int status = kExitDone;
  if (command == "scan") {
    ScanOptions options;
    if (!ParseScan(argc, argv, DefaultPlugin(), options, status)) return status;
    return RunScan(options);
  }
  if (command == "render") {
    RenderOptions options;
    if (!ParseRender(argc, argv, DefaultPlugin(), options, status)) return status;
    return RunRender(options);
  }
  if (command == "--help") {
    std::printf("%s\n%s", kUsage, kHelp);
    return std::fflush(stdout) == 0 ? kExitDone : kExitBadInput;
  }
  std::fprintf(stderr, "%s\n", kUsage);
  return kExitBadInput;
}
