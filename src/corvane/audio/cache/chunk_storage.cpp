#include "corvane/audio/cache/chunk_storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace corvane::audio {
namespace {

std::uint64_t PiecesPerSlab(std::uint64_t pieceFloats) {
  const std::uint64_t pieceBytes = pieceFloats * sizeof(float);
  return pieceBytes == 0 ? 1 : std::max<std::uint64_t>(1, ChunkStorage::kSlabBytes / pieceBytes);
}

std::uint64_t SlabCount(std::uint64_t pieces, std::uint64_t perSlab) {
  return pieces / perSlab + (pieces % perSlab != 0);
}

}  // namespace

ChunkStorage::ChunkStorage(std::uint64_t pieceFloats, std::uint64_t pieces)
    : pieceFloats_(pieceFloats),
      pieces_(pieces),
      piecesPerSlab_(PiecesPerSlab(pieceFloats)),
      slabs_(new Slab[SlabCount(pieces, piecesPerSlab_)]) {}

ChunkStorage::~ChunkStorage() {
  const std::uint64_t count = SlabCount(pieces_, piecesPerSlab_);
  for (std::uint64_t k = 0; k < count; ++k) {
    if (slabs_[k].mapping != nullptr) munmap(slabs_[k].mapping, slabs_[k].mappedBytes);
  }
}

float* ChunkStorage::Piece(std::uint64_t index) {
  Slab& slab = slabs_[index / piecesPerSlab_];
  if (slab.pieces == nullptr) {
    // The last slab holds only the pieces left.
    const std::uint64_t first = index - index % piecesPerSlab_;
    Map(slab, std::min(piecesPerSlab_, pieces_ - first));
  }
  return slab.pieces + index % piecesPerSlab_ * pieceFloats_;
}

void ChunkStorage::Map(Slab& slab, std::uint64_t pieces) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // No address space is that large; the products below then cannot overflow.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 56;
  if (pieceFloats_ > kLargest || pieces * pieceFloats_ > kLargest / sizeof(float))
    throw std::bad_alloc();
  const std::uint64_t bytes = std::max<std::uint64_t>(pieces * pieceFloats_ * sizeof(float), 1);
  const std::uint64_t rounded = (bytes + page - 1) / page * page;
  // A slab of a huge page or more is mapped with room to start it on a huge page boundary; the
  // rest is given back at once.
  const bool huge = rounded >= kSlabBytes;
  const std::uint64_t mapped = huge ? rounded + kSlabBytes : rounded;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(memory);
  std::uint64_t length = mapped;
  if (huge) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    const std::uint64_t lead = (kSlabBytes - address % kSlabBytes) % kSlabBytes;
    if (lead > 0) munmap(start, lead);
    start += lead;
    const std::uint64_t tail = mapped - lead - rounded;
    if (tail > 0) munmap(start + rounded, tail);
    length = rounded;
    // Only advice: without huge pages the slab works the same, one small page at a time.
    madvise(start, length, MADV_HUGEPAGE);
  }
  slab.mapping = start;
  slab.mappedBytes = length;
  slab.pieces = reinterpret_cast<float*>(start);
}

}  // namespace corvane::audio
