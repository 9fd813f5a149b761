/*
 * Reads and writes the processor's floating-point control register, which belongs to the calling
 * thread. The guard saves the whole word, adds the flush bits and puts the word back at its end,
 * so a guard must end on the thread that made it. The processor is chosen at compile time.
 */
#include "corvane/platform/denormals.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace corvane::platform {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned long long kFlushBits = 0x8000 | 0x0040;
// Its low six bits are the sticky exception flags.
constexpr unsigned long long kStatusBits = 0x3F;
unsigned long long ReadControl() { return _mm_getcsr(); }
void WriteControl(unsigned long long value) { _mm_setcsr(static_cast<unsigned>(value)); }
#elif defined(__aarch64__)
// FPCR: flush-to-zero (bit 24) covers inputs and results.
constexpr unsigned long long kFlushBits = 1ull << 24;
// The flags are in FPSR.
constexpr unsigned long long kStatusBits = 0;
unsigned long long ReadControl() {
  unsigned long long value;
  asm volatile("mrs %0, fpcr" : "=r"(value));
  return value;
}
void WriteControl(unsigned long long value) { asm volatile("msr fpcr, %0" : : "r"(value)); }
#else
// On other processors the zero masks turn the guard into a no-op.
constexpr unsigned long long kFlushBits = 0;
constexpr unsigned long long kStatusBits = 0;
unsigned long long ReadControl() { return 0; }
void WriteControl(unsigned long long) {}
#endif

}  // namespace

// Adding the bits by OR leaves the other modes, such as rounding, as they were; nested guards each
// restore what they found.
DenormalGuard::DenormalGuard() : previous_(ReadControl()) { WriteControl(previous_ | kFlushBits); }

DenormalGuard::~DenormalGuard() { WriteControl(previous_); }

// Every flush bit must be set. The test against zero is needed because an empty mask would
// otherwise compare equal and report true.
bool AreDenormalsFlushed() { return kFlushBits != 0 && (ReadControl() & kFlushBits) == kFlushBits; }

unsigned long long GetFloatControl() { return ReadControl(); }

void SetFloatControl(unsigned long long control) { WriteControl(control); }

// On x86, 0x1FA0 becomes 0x1F80, so two threads in the same modes compare equal whatever
// exceptions they have raised.
unsigned long long GetFloatModes() { return ReadControl() & ~kStatusBits; }

}  // namespace corvane::platform
