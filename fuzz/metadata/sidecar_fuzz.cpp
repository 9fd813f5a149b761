// The XML sidecar reader on a file holding the input, then a rewrite of that file with edits of
// cues, loops and flips; a rewrite that succeeded must read back with the edits in place.
#include <boost/filesystem/operations.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/metadata/sidecar/xml_file.h"
#include "quiet_log.h"

namespace {

std::string folder;

void RemoveFolder() {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(folder, ignored);
}

std::string SidecarPath() {
  if (folder.empty()) {
    char name[] = "/tmp/corvane-sidecar-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    folder = name;
    std::atexit(RemoveFolder);
  }
  return folder + "/track.mp3.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::metadata;
  const std::string path = SidecarPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  XmlFile sidecar(path);
  MetadataValues read;
  sidecar.Read(read);

  MetadataValues edits;
  Cue cue;
  cue.marker.start = 1234;
  cue.marker.label = "fuzz";
  edits.cues[1] = cue;
  edits.cues[2] = Optional<Cue>();
  edits.loops[0] = Optional<Marker>();
  Flip flip;
  flip.label = "f";
  edits.flips[0] = flip;
  edits.bpm = 120.0;
  if (sidecar.Write(edits)) {
    MetadataValues again;
    if (!sidecar.Read(again)) std::abort();
    if (again.cues.count(1) == 0 || again.cues.at(1).Value().marker.start != 1234) std::abort();
    if (again.cues.count(2) != 0 || again.flips.count(0) == 0) std::abort();
  }
  return 0;
}
