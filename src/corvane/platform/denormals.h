#pragma once
// Flush-to-zero and denormals-are-zero on the calling thread, as a host's audio thread has them:
// filters and ramps decaying towards silence then never fall into the slow denormal range.

namespace corvane::platform {

// Sets both modes on the calling thread while it lives and restores the previous ones after.
class DenormalGuard {
 public:
  DenormalGuard();
  ~DenormalGuard();
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned long long previous_;
};

// Whether the calling thread flushes denormal results and reads denormal inputs as zero.
bool AreDenormalsFlushed();

}  // namespace corvane::platform
