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

// The calling thread's floating-point control word, and setting it: work made on another thread
// for this one can then run in the same modes.
unsigned long long GetFloatControl();
void SetFloatControl(unsigned long long control);
// The control word's modes alone, without the sticky exception flags it may also hold.
unsigned long long GetFloatModes();

}  // namespace corvane::platform
