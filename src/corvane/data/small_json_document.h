#pragma once
// The JSON document of a command's parameters and of scratch documents: its first 4096 bytes of
// memory lie inside the object, so a typical command needs no heap memory for its JSON. Its root
// is an empty object from construction on. Destroying one that outgrew the inline buffer says so
// in an INFO line.

#include <rapidjson/document.h>

#include <cstddef>

#include "corvane/core/noncopyable.h"

namespace corvane::data {

namespace internal {
// Built before the document that uses it, destroyed after it.
struct InlineJsonPool {
  static constexpr std::size_t kInlineBytes = 4096;
  InlineJsonPool() : pool(buffer, kInlineBytes, kInlineBytes) {}
  alignas(std::max_align_t) char buffer[kInlineBytes];
  rapidjson::MemoryPoolAllocator<> pool;
  rapidjson::CrtAllocator stackAllocator;  // or the document would make one on the heap
};
}  // namespace internal

class SmallJsonDocument : private internal::InlineJsonPool,
                          public rapidjson::Document,
                          private corvane::noncopyable {
 public:
  static constexpr std::size_t kParseStackBytes = 1024;

  SmallJsonDocument();
  ~SmallJsonDocument();

  // Bytes of chunk capacity in the pool, inline buffer included.
  std::size_t PoolCapacity() const { return pool.Capacity(); }
  // Whether memory beyond the inline buffer was needed.
  bool OutgrewInlineBuffer() const { return pool.Capacity() > kInlineBytes - 1; }
};

}  // namespace corvane::data
