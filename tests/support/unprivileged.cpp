#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace corvane::test {

int RunUnprivileged(const std::function<int()>& body) { return RunUnprivileged(body, {}); }

int RunUnprivileged(const std::function<int()>& body, const std::vector<unsigned>& groups) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0) {
      const std::vector<gid_t> ids(groups.begin(), groups.end());
      if (setgroups(ids.size(), ids.data()) != 0 || setgid(kNobodyId) != 0 ||
          setuid(kNobodyId) != 0) {
        _exit(126);
      }
    }
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunWithoutAccount(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"})
      unsetenv(name);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNoAccountId) != 0 || setuid(kNoAccountId) != 0)
        _exit(126);
    }
    if (getpwuid(getuid()) != nullptr) _exit(125);
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void GiveToNobody(const std::string& path) {
  if (geteuid() != 0) return;
  Run("chown -R " + std::to_string(kNobodyId) + ":" + std::to_string(kNobodyId) + " '" + path +
      "'");
}

}  // namespace corvane::test
