#pragma once
// The frames of a chunk table: equal pieces cut from slabs of memory mapped straight from the
// system, each slab about one huge page (2 MiB) and mapped when one of its pieces is first wanted.
// Where the system gives huge pages, filling a long song then costs one page fault a slab rather
// than one every 4 KiB, which is most of what writing into fresh memory costs. Fresh pieces read
// as zeros. Not thread-safe: the owner serialises the calls.

#include <cstdint>
#include <memory>

#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class ChunkStorage : corvane::noncopyable {
 public:
  // Slabs of this size are aligned to it, so that the system can back them with huge pages.
  static constexpr std::uint64_t kSlabBytes = std::uint64_t{2} << 20;

  // pieces pieces of pieceFloats floats each; nothing is mapped yet.
  ChunkStorage(std::uint64_t pieceFloats, std::uint64_t pieces);
  ~ChunkStorage();

  // The storage of piece index (below the piece count), mapping its slab on first use; throws
  // std::bad_alloc when the system has no memory for it.
  float* Piece(std::uint64_t index);

 private:
  struct Slab {
    void* mapping = nullptr;  // what munmap takes back
    std::uint64_t mappedBytes = 0;
    float* pieces = nullptr;  // the first piece
  };

  void Map(Slab& slab, std::uint64_t pieces);

  const std::uint64_t pieceFloats_;
  const std::uint64_t pieces_;
  const std::uint64_t piecesPerSlab_;
  std::unique_ptr<Slab[]> slabs_;
};

}  // namespace corvane::audio
