#pragma once
// Runs part of a test as an unprivileged user. CI runs as root, for whom permission bits mean
// nothing, so every permission case runs its body in a child process as "nobody".

#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

constexpr unsigned kNobodyId = 65534;

// Forks; the child drops to uid/gid 65534 with no supplementary groups and runs body, whose return
// value becomes the child's exit status. Returns that status, or -1 when the child could not run
// or died. Works as well when the tests already run unprivileged (then the drop is skipped).
int RunUnprivileged(const std::function<int()>& body);
// The same, with the child a member of these supplementary groups.
int RunUnprivileged(const std::function<int()>& body, const std::vector<unsigned>& groups);

// A user id that names no account: the system knows no home folder for it.
constexpr unsigned kNoAccountId = 54321;

// Like RunUnprivileged, as kNoAccountId and with HOME and the XDG base folders unset, so the child
// knows no home folder at all. When the tests do not run as root the drop is skipped and the
// child returns 125 unless the system knows no home folder for the user either.
int RunWithoutAccount(const std::function<int()>& body);

// Gives a path (and everything below it) to the unprivileged user.
void GiveToNobody(const std::string& path);

}  // namespace corvane::test
