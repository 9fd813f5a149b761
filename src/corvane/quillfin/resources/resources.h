#pragma once
// The program's resources: files compiled into the program, read by their resource path.

#include <sstream>
#include <string>

namespace corvane::quillfin {

class Resources {
 public:
  virtual ~Resources() = default;
  // The resource's bytes; a stream with its bad state set when there is no such resource.
  virtual std::istringstream GetResource(const std::string& path) const = 0;
};

}  // namespace corvane::quillfin
