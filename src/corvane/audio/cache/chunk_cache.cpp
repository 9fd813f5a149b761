/*
 * Moves planar frames between callers' views and a table of chunks that are made as writing
 * reaches them. Everything a cache holds hangs from one atomic pointer: writers take the cache
 * mutex and change what it points to, readers take a gate pass and then load it. A chunk becomes
 * visible through its slot, and a swap exchanges two pointers and waits at both gates. Frame
 * positions become a slot index and an offset by division, so one call may run over several
 * chunks.
 */
#include "corvane/audio/cache/chunk_cache.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "corvane/audio/cache/chunk_storage.h"

namespace corvane::audio {

// Does not own its frames: deleting a chunk leaves the memory to the storage. Channels lie
// chunkFrames floats apart, so with 1000 frames a chunk, channel 1 starts at float 1000.
struct ChunkCache::Chunk {
  Chunk(float* frames_, std::uint64_t chunkFrames_) : frames(frames_), chunkFrames(chunkFrames_) {}
  float* GetChannel(std::uint64_t channel) { return frames + channel * chunkFrames; }
  const float* GetChannel(std::uint64_t channel) const { return frames + channel * chunkFrames; }

  float* const frames;  // the channels one after the other, in the table's storage
  const std::uint64_t chunkFrames;
  // Held while frames are copied into or out of this chunk.
  mutable std::mutex mutex;
};

namespace {

// One counter serves all caches of the process, so contents keep a distinct version even when they
// move to another cache. Relaxed order is enough, as only uniqueness is needed here.
std::uint64_t NextVersion() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The slot count is rounded up: 10 frames in chunks of 4 need 2 + 1 = 3 slots. Members are
// initialised in declaration order, so numSlots must stay declared before slots and storage, which
// are sized by it.
struct ChunkCache::Contents {
  Contents(std::uint64_t chunkFrames_, std::uint64_t totalFrames_, std::uint64_t numChannels_)
      : chunkFrames(chunkFrames_),
        totalFrames(totalFrames_),
        numChannels(numChannels_),
        numSlots(chunkFrames_ == 0
                     ? 0
                     : totalFrames_ / chunkFrames_ + (totalFrames_ % chunkFrames_ != 0)),
        slots(new std::atomic<Chunk*>[numSlots]),
        storage(chunkFrames_ * numChannels_, numSlots) {
    for (std::uint64_t k = 0; k < numSlots; ++k) slots[k].store(nullptr, std::memory_order_relaxed);
  }
  // Frees the chunk objects; their frames go afterwards, when the storage member is destroyed.
  ~Contents() {
    for (std::uint64_t k = 0; k < numSlots; ++k) delete slots[k].load(std::memory_order_acquire);
  }

  const std::uint64_t chunkFrames;
  const std::uint64_t totalFrames;
  const std::uint64_t numChannels;
  const std::uint64_t numSlots;
  // A slot goes from null to its chunk once, after the chunk's first frames are in place.
  const std::unique_ptr<std::atomic<Chunk*>[]> slots;
  // The chunks' frames; only the writer, under the cache lock, takes new pieces.
  ChunkStorage storage;
  std::atomic<std::uint64_t> chunksCreated{0};
  std::atomic<std::uint64_t> version{NextVersion()};
};

// Channels are limited to what a view can carry, which also keeps WriteInPlace's array of channel
// pointers large enough.
ChunkCache::ChunkCache(std::uint64_t chunkFrames, std::uint64_t totalFrames,
                       std::uint64_t numChannels)
    : contents_(new Contents(chunkFrames, totalFrames,
                             std::min(numChannels, AudioBufferView::kMaxChannels))) {}

ChunkCache::~ChunkCache() { delete contents_.load(std::memory_order_acquire); }

// Goes chunk by chunk. With chunks of 4 and 10 frames in all, 6 frames written from frame 3 are
// split into 1, 4 and 1 for slots 0, 1 and 2. The last chunk has full length too, so a write of 6
// from frame 8 stores 4, up to frame 11.
std::uint64_t ChunkCache::Write(std::uint64_t firstFrame, const AudioBufferView& source) {
  const std::uint64_t frames = source.GetNumFrames();
  if (frames == 0) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only a swap replaces the contents, and it holds the same mutex.
  Contents& c = *contents_.load(std::memory_order_acquire);
  const std::uint64_t common = std::min(c.numChannels, source.GetNumChannels());
  std::uint64_t done = 0;
  while (done < frames) {
    const std::uint64_t position = firstFrame + done;
    if (position < firstFrame) break;  // past any table
    const std::uint64_t index = position / c.chunkFrames;
    if (c.chunkFrames == 0 || index >= c.numSlots) break;
    const std::uint64_t offset = position % c.chunkFrames;
    const std::uint64_t take = std::min(c.chunkFrames - offset, frames - done);
    // The missing channels need explicit zeros because an existing chunk may hold earlier audio
    // there.
    auto copyInto = [&](Chunk& chunk) {
      for (std::uint64_t ch = 0; ch < c.numChannels; ++ch) {
        float* to = chunk.GetChannel(ch) + offset;
        if (ch < common) {
          std::memcpy(to, source.GetChannel(ch) + done, take * sizeof(float));
        } else {
          std::memset(to, 0, take * sizeof(float));
        }
      }
    };
    Chunk* chunk = c.slots[index].load(std::memory_order_acquire);
    if (chunk != nullptr) {
      // Readers may be copying from a chunk already published, hence its lock; a new chunk is
      // still unreachable and needs none.
      const std::lock_guard<std::mutex> chunkLock(chunk->mutex);
      copyInto(*chunk);
    } else {
      auto created = std::make_unique<Chunk>(c.storage.Piece(index), c.chunkFrames);
      copyInto(*created);
      // Published only now that its frames are in place.
      c.slots[index].store(created.release(), std::memory_order_release);
      // Counted after the slot is stored, so whoever sees the full count also finds the chunks in
      // their slots.
      c.chunksCreated.fetch_add(1, std::memory_order_release);
    }
    done += take;
  }
  // Changed after the frames: work begun under the old version while this write ran is then seen
  // to be outdated. A write that stored nothing keeps the version.
  if (done > 0) c.version.store(NextVersion(), std::memory_order_release);
  return done;
}

// The cache mutex is held while fill runs, so fill must not write to or swap this cache. Reading
// it is possible, but the lent frames still read as zeros until the chunk is published.
bool ChunkCache::WriteInPlace(std::uint64_t firstFrame, std::uint64_t frames,
                              const std::function<void(const AudioBufferView&)>& fill) {
  if (frames == 0) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  Contents& c = *contents_.load(std::memory_order_acquire);
  if (c.chunkFrames == 0 || c.numChannels == 0) return false;
  const std::uint64_t index = firstFrame / c.chunkFrames;
  const std::uint64_t offset = firstFrame % c.chunkFrames;
  // Comparing with the room left avoids a sum that could overflow. With chunks of 4, frame 6 has
  // offset 2: 2 frames fit, 3 are refused.
  if (index >= c.numSlots || frames > c.chunkFrames - offset ||
      c.slots[index].load(std::memory_order_acquire) != nullptr)
    return false;
  // A piece no chunk has had yet holds the zeros it was mapped with.
  auto created = std::make_unique<Chunk>(c.storage.Piece(index), c.chunkFrames);
  std::array<float*, AudioBufferView::kMaxChannels> channels{};
  for (std::uint64_t ch = 0; ch < c.numChannels; ++ch)
    channels[ch] = created->GetChannel(ch) + offset;
  try {
    fill(AudioBufferView(channels.data(), c.numChannels, frames));
  } catch (...) {
    // The chunk made later by a write must find zeros where it writes nothing.
    for (std::uint64_t ch = 0; ch < c.numChannels; ++ch) std::fill_n(channels[ch], frames, 0.0f);
    // The slot is still null and the chunk object is freed on the way out, so the same range can
    // be tried again.
    throw;
  }
  c.slots[index].store(created.release(), std::memory_order_release);
  c.chunksCreated.fetch_add(1, std::memory_order_release);
  c.version.store(NextVersion(), std::memory_order_release);
  return true;
}

// The pass must come before the pointer is loaded; otherwise a swap could finish waiting and the
// contents be destroyed during the copy. With chunks of 4, 10 frames in all and only the first
// chunk made, reading 8 frames from frame 2 fills all 8 but returns 2.
std::uint64_t ChunkCache::Read(std::uint64_t firstFrame, AudioBufferView& destination) const {
  const ReaderGate::Pass pass(gate_);
  const Contents& c = *contents_.load(std::memory_order_seq_cst);
  const std::uint64_t frames = destination.GetNumFrames();
  const std::uint64_t channels = destination.GetNumChannels();
  const std::uint64_t common = std::min(c.numChannels, channels);
  std::uint64_t done = 0;
  std::uint64_t copied = 0;
  while (done < frames) {
    const std::uint64_t position = firstFrame + done;
    const std::uint64_t index = c.chunkFrames == 0 ? 0 : position / c.chunkFrames;
    if (c.chunkFrames == 0 || position < firstFrame || index >= c.numSlots) {
      destination.Clear(done, frames - done);
      break;
    }
    const std::uint64_t offset = position % c.chunkFrames;
    const std::uint64_t take = std::min(c.chunkFrames - offset, frames - done);
    const Chunk* chunk = c.slots[index].load(std::memory_order_acquire);
    if (chunk != nullptr) {
      {
        const std::lock_guard<std::mutex> chunkLock(chunk->mutex);
        for (std::uint64_t ch = 0; ch < common; ++ch) {
          std::memcpy(destination.GetChannel(ch) + done, chunk->GetChannel(ch) + offset,
                      take * sizeof(float));
        }
      }
      // Touches only the destination, so it is done after the chunk's lock is released, keeping
      // writers out for less time.
      for (std::uint64_t ch = common; ch < channels; ++ch) {
        std::memset(destination.GetChannel(ch) + done, 0, take * sizeof(float));
      }
      copied += take;
    } else {
      for (std::uint64_t ch = 0; ch < channels; ++ch) {
        std::memset(destination.GetChannel(ch) + done, 0, take * sizeof(float));
      }
    }
    done += take;
  }
  return copied;
}

// Even a single number needs the pass, since it lives in contents that a swap may hand to a cache
// about to be destroyed.
std::uint64_t ChunkCache::GetLengthInFrames() const {
  const ReaderGate::Pass pass(gate_);
  return contents_.load(std::memory_order_seq_cst)->totalFrames;
}

std::uint64_t ChunkCache::GetNumChannels() const {
  const ReaderGate::Pass pass(gate_);
  return contents_.load(std::memory_order_seq_cst)->numChannels;
}

std::uint64_t ChunkCache::GetChunkFrames() const {
  const ReaderGate::Pass pass(gate_);
  return contents_.load(std::memory_order_seq_cst)->chunkFrames;
}

std::uint64_t ChunkCache::GetNumChunks() const {
  const ReaderGate::Pass pass(gate_);
  return contents_.load(std::memory_order_seq_cst)->numSlots;
}

std::uint64_t ChunkCache::GetVersion() const {
  const ReaderGate::Pass pass(gate_);
  return contents_.load(std::memory_order_seq_cst)->version.load(std::memory_order_acquire);
}

// Each slot is filled once and counted once, so equal numbers mean no gaps. A table without slots
// counts as complete.
bool ChunkCache::IsComplete() const {
  const ReaderGate::Pass pass(gate_);
  const Contents& c = *contents_.load(std::memory_order_seq_cst);
  return c.chunksCreated.load(std::memory_order_acquire) == c.numSlots;
}

void ChunkCache::Swap(ChunkCache& other) {
  // Locking the same mutex twice would be undefined.
  if (&other == this) return;
  // Takes both mutexes without deadlock, even if another thread swaps the same two caches the
  // other way round. Holding them through the waits also keeps each gate to one waiter.
  std::scoped_lock lock(mutex_, other.mutex_);
  Contents* mine = contents_.load(std::memory_order_seq_cst);
  Contents* theirs = other.contents_.load(std::memory_order_seq_cst);
  // Both pointers must be stored before either wait, which covers only readers that entered
  // earlier; later ones already find the new contents.
  contents_.store(theirs, std::memory_order_seq_cst);
  other.contents_.store(mine, std::memory_order_seq_cst);
  // Readers that loaded the old contents of either cache finish with them before either cache
  // can go, and with it the contents it now holds.
  gate_.WaitForReaders();
  other.gate_.WaitForReaders();
}

}  // namespace corvane::audio
