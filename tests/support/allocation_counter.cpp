/*
 * Replaces the global allocation operators with versions built on malloc and free that count each
 * request in one process-wide atomic. AllocationCount reads it, so a caller compares two readings
 * around the code it measures.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// GCC pairs the replaced operators with the library's and warns about malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Constant-initialized, so allocations made by static constructors are counted too.
std::atomic<long> allocations{0};
}

namespace corvane::test {
long AllocationCount() { return allocations.load(std::memory_order_relaxed); }
}  // namespace corvane::test

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Forwards, so an array request is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Frees leave the count unchanged.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
