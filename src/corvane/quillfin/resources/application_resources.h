#pragma once
// The application's resources over Qt's resource system: the files of resources.qrc (and of any
// resource file registered with Qt), compressed or not.

#include <sstream>
#include <string>

#include "corvane/quillfin/resources/resources.h"

namespace corvane::quillfin {

class ApplicationResources : public Resources {
 public:
  // Makes sure the program's own resources are registered (a static library's are not by itself).
  ApplicationResources();

  // A Qt resource path such as ":resources/audio/metronome_sound_01_high.wav"; the bytes are
  // uncompressed when the resource was stored compressed.
  std::istringstream GetResource(const std::string& path) const override;
  // The same for a text of the given length in bytes (-1: up to its terminating zero).
  std::istringstream GetResource(const char* path, int length) const;
};

}  // namespace corvane::quillfin
