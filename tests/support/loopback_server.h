#pragma once
// A test server written in Python (tests/support/servers/), run by /usr/bin/python3 on the
// loopback address for the life of the object. The script prints its port on its first line and
// ends by itself after its lifetime, should the test not stop it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace corvane::test {

class LoopbackServer : private corvane::noncopyable {
 public:
  // script: a file name in tests/support/servers; the port is waited for up to 10 s.
  LoopbackServer(const std::string& script, const std::vector<std::string>& arguments);
  // Stops the process and waits for it.
  ~LoopbackServer();

  int port() const { return port_; }
  bool running() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The path of a file in tests/support/servers.
std::string ServerScriptPath(const std::string& script);

// The JSON lines a server wrote to its log so far.
std::vector<std::string> ReadLogLines(const std::string& path);

// A loopback port that nothing listens on (bound once and released).
int FindClosedPort();

}  // namespace corvane::test
