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

namespace {

// Forks; the child runs become (0 when it has become who the body runs as, else its exit status)
// and then body. The child's exit status, or -1 when it could not run or died.
int RunInChild(const std::function<int()>& become, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (const int failed = become()) _exit(failed);
    int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops to the user and group id with the supplementary groups, when running as root.
int BecomeUser(unsigned id, const std::vector<unsigned>& groups) {
  if (geteuid() != 0) return 0;
  const std::vector<gid_t> ids(groups.begin(), groups.end());
  return setgroups(ids.size(), ids.data()) == 0 && setgid(id) == 0 && setuid(id) == 0 ? 0 : 126;
}

}  // namespace

int RunUnprivileged(const std::function<int()>& body) { return RunUnprivileged(body, {}); }

int RunUnprivileged(const std::function<int()>& body, const std::vector<unsigned>& groups) {
  return RunInChild([&] { return BecomeUser(kNobodyId, groups); }, body);
}

int RunWithoutAccount(const std::function<int()>& body) {
  return RunInChild(
      [] {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"})
          unsetenv(name);
        if (const int failed = BecomeUser(kNoAccountId, {})) return failed;
        return getpwuid(getuid()) == nullptr ? 0 : 125;
      },
      body);
}

void GiveToNobody(const std::string& path) {
  if (geteuid() != 0) return;
  Run("chown -R " + std::to_string(kNobodyId) + ":" + std::to_string(kNobodyId) + " '" + path +
      "'");
}

}  // namespace corvane::test
