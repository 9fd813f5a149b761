#include "support/realtime_scope.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/allocation_counter.h"

// The C allocation functions are reached in two ways. A plain build defines them here, in the
// executable, so every call of the process (shared libraries included) comes through them, and
// forwards to the C library's own entry points. Under a sanitizer the sanitizer owns malloc, so its
// allocation hooks count instead; the aligned functions, which ThreadSanitizer does not hook, and
// the mutex locks are defined here in every build and forward to the next definition (the
// sanitizer's interceptor or the C library's), so that locks taken inside shared libraries such as
// glog count too. CMake sets CORVANE_REALTIME_SCOPE_SANITIZED.

// GCC pairs the replaced operators with the library's and warns about malloc/free inside them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct corvane::test::RealtimeScope::Counts {
  struct Mutex {
    const void* address;
    std::size_t locks;
  };
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
  // Every mutex taken, in the order first taken, found through an open-addressing index (entry:
  // position in mutexes + 1, 0 for none) kept at least twice as large as mutexes, a power of two.
  std::vector<Mutex> mutexes;
  std::vector<std::uint32_t> index;
  // Sorted, without repeats.
  std::vector<const void*> allowed;
};

namespace {

using Counts = corvane::test::RealtimeScope::Counts;

constexpr std::size_t kInitialIndexSize = 1024;

// Constant-initialised and in the executable's static TLS: reading it neither allocates nor locks.
__attribute__((tls_model("initial-exec"))) thread_local Counts* activeCounts = nullptr;

std::atomic<long> operatorNewCalls{0};

// While a scope's own bookkeeping allocates (its counts, a larger mutex index, Mutexes()),
// nothing is counted.
class Pause {
 public:
  Pause() : saved_(activeCounts) { activeCounts = nullptr; }
  ~Pause() { activeCounts = saved_; }

 private:
  Counts* saved_;
};

inline void CountAllocation() {
  if (Counts* counts = activeCounts) ++counts->allocations;
}

inline void CountFree(const volatile void* memory) {
  if (memory == nullptr) return;
  if (Counts* counts = activeCounts) ++counts->frees;
}

std::size_t Slot(const void* mutex, std::size_t mask) {
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mutex));
  bits = (bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(bits >> 32) & mask;
}

// The index entry of the mutex, or of the empty place where it belongs.
std::uint32_t& Find(Counts& counts, const void* mutex) {
  const std::size_t mask = counts.index.size() - 1;
  for (std::size_t slot = Slot(mutex, mask);; slot = (slot + 1) & mask) {
    std::uint32_t& entry = counts.index[slot];
    if (entry == 0 || counts.mutexes[entry - 1].address == mutex) return entry;
  }
}

std::size_t LocksOf(const Counts& counts, const void* mutex) {
  const std::uint32_t entry = Find(const_cast<Counts&>(counts), mutex);
  return entry == 0 ? 0 : counts.mutexes[entry - 1].locks;
}

// A mutex taken for the first time; the record grows (uncounted) as far as needed.
void Record(Counts& counts, const void* mutex) {
  Pause pause;
  if ((counts.mutexes.size() + 1) * 2 > counts.index.size()) {
    counts.index.assign(counts.index.size() * 2, 0);
    for (std::size_t i = 0; i < counts.mutexes.size(); ++i)
      Find(counts, counts.mutexes[i].address) = static_cast<std::uint32_t>(i + 1);
  }
  counts.mutexes.push_back({mutex, 1});
  Find(counts, mutex) = static_cast<std::uint32_t>(counts.mutexes.size());
}

inline void CountLock(const void* mutex) {
  Counts* counts = activeCounts;
  if (counts == nullptr) return;
  ++counts->locks;
  const std::uint32_t entry = Find(*counts, mutex);
  if (entry != 0) {
    ++counts->mutexes[entry - 1].locks;
  } else {
    Record(*counts, mutex);
  }
}

bool IsAllowed(const Counts& counts, const void* mutex) {
  return std::binary_search(counts.allowed.begin(), counts.allowed.end(), mutex);
}

}  // namespace

namespace corvane::test {

RealtimeScope::RealtimeScope() : RealtimeScope(std::vector<const void*>()) {}

RealtimeScope::RealtimeScope(const std::vector<const void*>& allowed) {
  {
    Pause pause;
    counts_ = new Counts();
    counts_->mutexes.reserve(kInitialIndexSize / 2);
    counts_->index.assign(kInitialIndexSize, 0);
    counts_->allowed = allowed;
    std::sort(counts_->allowed.begin(), counts_->allowed.end());
    counts_->allowed.erase(std::unique(counts_->allowed.begin(), counts_->allowed.end()),
                           counts_->allowed.end());
  }
  enclosing_ = activeCounts;
  activeCounts = counts_;
}

RealtimeScope::~RealtimeScope() {
  activeCounts = enclosing_;
  Pause pause;
  delete counts_;
}

std::size_t RealtimeScope::Allocations() const { return counts_->allocations; }
std::size_t RealtimeScope::Frees() const { return counts_->frees; }
std::size_t RealtimeScope::Locks() const { return counts_->locks; }

std::size_t RealtimeScope::LocksOf(const void* mutex) const { return ::LocksOf(*counts_, mutex); }

std::size_t RealtimeScope::LocksExcept(std::initializer_list<const void*> allowed) const {
  std::size_t locks = counts_->locks;
  for (const void* mutex : allowed) locks -= LocksOf(mutex);
  return locks;
}

std::size_t RealtimeScope::AllowedLocks() const {
  std::size_t locks = 0;
  for (const void* mutex : counts_->allowed) locks += LocksOf(mutex);
  return locks;
}

std::size_t RealtimeScope::ForbiddenLocks() const { return counts_->locks - AllowedLocks(); }

std::vector<const void*> RealtimeScope::Mutexes() const {
  Pause pause;
  std::vector<const void*> mutexes;
  mutexes.reserve(counts_->mutexes.size());
  for (const Counts::Mutex& mutex : counts_->mutexes) mutexes.push_back(mutex.address);
  return mutexes;
}

std::vector<const void*> RealtimeScope::ForbiddenMutexes() const {
  Pause pause;
  std::vector<const void*> mutexes;
  for (const Counts::Mutex& mutex : counts_->mutexes)
    if (!IsAllowed(*counts_, mutex.address)) mutexes.push_back(mutex.address);
  return mutexes;
}

RealtimeCounts& RealtimeCounts::operator+=(const RealtimeCounts& other) {
  allocations += other.allocations;
  frees += other.frees;
  locks += other.locks;
  allowedLocks += other.allowedLocks;
  return *this;
}

RealtimeCounts RealtimeScope::Counted() const {
  RealtimeCounts counts;
  counts.allocations = counts_->allocations;
  counts.frees = counts_->frees;
  counts.locks = counts_->locks;
  counts.allowedLocks = AllowedLocks();
  return counts;
}

void RealtimeScope::Reset() {
  counts_->allocations = counts_->frees = counts_->locks = 0;
  counts_->mutexes.clear();
  std::fill(counts_->index.begin(), counts_->index.end(), 0u);
}

bool RealtimeScope::IsCounting() { return activeCounts != nullptr; }

long AllocationCount() { return operatorNewCalls.load(std::memory_order_relaxed); }

}  // namespace corvane::test

// ---- C allocation functions -------------------------------------------------------------------

#include <dlfcn.h>

namespace {

// The definition behind this one (the sanitizer's interceptor or the C library's), looked up once.
// The dynamic loader's own locking does not come back through these functions, so the look-up
// cannot recurse.
template <typename Function>
Function Next(std::atomic<Function>& cache, const char* name) {
  Function function = cache.load(std::memory_order_acquire);
  if (function == nullptr) {
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (function == nullptr) std::abort();
    cache.store(function, std::memory_order_release);
  }
  return function;
}

}  // namespace

#if CORVANE_REALTIME_SCOPE_SANITIZED

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// ThreadSanitizer's aligned allocations skip the hooks, so the aligned functions are also defined
// here; the hook then keeps quiet to count each allocation once.
__attribute__((tls_model("initial-exec"))) thread_local bool inAlignedWrapper = false;

void OnSanitizerMalloc(const volatile void*, std::size_t) {
  if (!inAlignedWrapper) CountAllocation();
}
void OnSanitizerFree(const volatile void* memory) { CountFree(memory); }
const bool hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(OnSanitizerMalloc, OnSanitizerFree) != 0;

class AlignedWrapper {
 public:
  AlignedWrapper() {
    CountAllocation();
    inAlignedWrapper = true;
  }
  ~AlignedWrapper() { inAlignedWrapper = false; }
};

using PosixMemalignFunction = int (*)(void**, std::size_t, std::size_t);
using AlignedFunction = void* (*)(std::size_t, std::size_t);
std::atomic<PosixMemalignFunction> nextPosixMemalign{nullptr};
std::atomic<AlignedFunction> nextAlignedAlloc{nullptr};
std::atomic<AlignedFunction> nextMemalign{nullptr};

}  // namespace

extern "C" {
int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  AlignedWrapper counted;
  return Next(nextPosixMemalign, "posix_memalign")(memory, alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  AlignedWrapper counted;
  return Next(nextAlignedAlloc, "aligned_alloc")(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  AlignedWrapper counted;
  return Next(nextMemalign, "memalign")(alignment, size);
}
}  // extern "C"

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) {
  CountAllocation();
  return __libc_realloc(memory, size);
}

void free(void* memory) {
  CountFree(memory);
  __libc_free(memory);
}

void* memalign(std::size_t alignment, std::size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  CountAllocation();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* allocated = __libc_memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *memory = allocated;
  return 0;
}

void* valloc(std::size_t size) {
  CountAllocation();
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
  CountAllocation();
  return __libc_pvalloc(size);
}
}  // extern "C"

#endif

// ---- Mutex locks ------------------------------------------------------------------------------

namespace {

using MutexFunction = int (*)(pthread_mutex_t*);
using TimedMutexFunction = int (*)(pthread_mutex_t*, const struct timespec*);
using RwLockFunction = int (*)(pthread_rwlock_t*);

std::atomic<MutexFunction> nextMutexLock{nullptr};
std::atomic<MutexFunction> nextMutexTryLock{nullptr};
std::atomic<TimedMutexFunction> nextMutexTimedLock{nullptr};
std::atomic<RwLockFunction> nextReadLock{nullptr};
std::atomic<RwLockFunction> nextWriteLock{nullptr};
std::atomic<RwLockFunction> nextTryReadLock{nullptr};
std::atomic<RwLockFunction> nextTryWriteLock{nullptr};

}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  CountLock(mutex);
  return Next(nextMutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  CountLock(mutex);
  return Next(nextMutexTryLock, "pthread_mutex_trylock")(mutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
  CountLock(mutex);
  return Next(nextMutexTimedLock, "pthread_mutex_timedlock")(mutex, until);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  CountLock(lock);
  return Next(nextReadLock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  CountLock(lock);
  return Next(nextWriteLock, "pthread_rwlock_wrlock")(lock);
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) {
  CountLock(lock);
  return Next(nextTryReadLock, "pthread_rwlock_tryrdlock")(lock);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) {
  CountLock(lock);
  return Next(nextTryWriteLock, "pthread_rwlock_trywrlock")(lock);
}
}  // extern "C"

// ---- Global operator new and delete -----------------------------------------------------------
// Every form goes through malloc or aligned_alloc (counted above) and free; operator new is also
// counted process-wide for AllocationCount.

namespace {

void* Allocate(std::size_t size) {
  operatorNewCalls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  operatorNewCalls.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  return std::aligned_alloc(align, rounded);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* memory = AllocateAligned(size, alignment)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
