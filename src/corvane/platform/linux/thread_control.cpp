#include "corvane/platform/thread_control.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

namespace {
// The nice value of the lowest ordinary priority.
constexpr int kLowestNice = 19;
}  // namespace

std::string ShortenThreadName(const std::string& name) {
  std::size_t length = name.size();
  if (length > kMaxThreadNameBytes) {
    length = kMaxThreadNameBytes;
    // Back up over continuation bytes so that no UTF-8 sequence is cut in two.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  while (length > 0 && name[length - 1] == ' ') --length;
  return name.substr(0, length);
}

bool SetCurrentThreadName(const std::string& name) {
  return pthread_setname_np(pthread_self(), ShortenThreadName(name).c_str()) == 0;
}

std::string GetCurrentThreadName() {
  char buffer[kMaxThreadNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::int64_t GetCurrentThreadId() { return static_cast<std::int64_t>(syscall(SYS_gettid)); }

bool SetCurrentThreadLowestPriority() {
  // On Linux the nice value of a thread id applies to that thread alone.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()), kLowestNice) == 0;
}

bool IsCurrentThreadLowestPriority() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
  return errno == 0 && nice == kLowestNice;
}

}  // namespace corvane::platform
