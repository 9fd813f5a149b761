#pragma once
// Sets (or unsets) an environment variable while it lives and restores the old state afterwards,
// for code that finds the user's folders through the environment.

#include <optional>
#include <string>

#include "corvane/core/noncopyable.h"

namespace corvane::test {

class ScopedEnvironment : private corvane::noncopyable {
 public:
  // value none unsets the variable.
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace corvane::test
