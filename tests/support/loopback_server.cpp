/*
 * Starts a Python script as a child process, with a pipe as its standard output, and reads the
 * port from the first line it prints. The destructor kills the child; the free functions find
 * scripts, logs and an unused port.
 */
#include "support/loopback_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace corvane::test {

std::string ServerScriptPath(const std::string& script) {
  return std::string(CORVANE_TEST_SERVERS_DIR) + "/" + script;
}

LoopbackServer::LoopbackServer(const std::string& script,
                               const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return;
  const std::string path = ServerScriptPath(script);
  // With -u Python does not buffer its output, so the port line comes through the pipe at once.
  std::vector<std::string> words = {"/usr/bin/python3", "-u", path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, which must not change until execv has run.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. The parent then
    // reads the end of the pipe and port_ becomes 0.
    _exit(127);
  }
  // While the parent held this end open, a child that died early would not show as the end of the
  // pipe.
  close(pipeEnds[1]);
  if (pid_ < 0) {
    close(pipeEnds[0]);
    return;
  }
  std::string line;
  pollfd waiting{pipeEnds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&waiting, 1, 10000) > 0) {
    char buffer[64];
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  // "40123\n" gives 40123; an empty or non-numeric line gives 0, which running() reports as not
  // running.
  port_ = std::atoi(line.c_str());
}

LoopbackServer::~LoopbackServer() {
  // After a failed pipe or fork pid_ is -1, and kill with -1 would signal every process it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::vector<std::string> ReadLogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

int FindClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace corvane::test
