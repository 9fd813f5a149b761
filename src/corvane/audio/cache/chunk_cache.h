#pragma once
// A long stretch of planar float frames that one thread writes while others read it: cut into
// chunks of a fixed length, each made on the first write that touches it and published only once
// its frames are in place. Readers take no cache lock (only a chunk's own lock for each copy) and
// allocate nothing; a chunk not yet written reads as zeros.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/reader_gate.h"
#include "corvane/core/noncopyable.h"

namespace corvane::audio {

class ChunkCache : corvane::noncopyable {
 public:
  // chunkFrames frames a chunk (a cache of 0-frame chunks holds nothing), totalFrames in all,
  // numChannels per frame. Only the chunk table is allocated here; chunks take their frames
  // from a ChunkStorage.
  ChunkCache(std::uint64_t chunkFrames, std::uint64_t totalFrames, std::uint64_t numChannels);
  ~ChunkCache();

  // Copies the source's frames into the cache from firstFrame on, making chunks as needed; frames
  // past the end of the table are dropped. Cache channels the source lacks are written as zeros,
  // surplus source channels are ignored. Returns the frames stored. Writers are serialised.
  std::uint64_t Write(std::uint64_t firstFrame, const AudioBufferView& source);
  // Lends the storage of the frames [firstFrame, firstFrame + frames) when they lie in one chunk
  // that no write has made yet, so that they can be made where they stay: fill gets a view of
  // zeros over them (every cache channel), and the chunk is published with what fill leaves there.
  // False, without calling fill, otherwise. The view may be read on after fill returns, until a
  // swap or the cache's end; only a later Write over those frames changes it. Writers are
  // serialised.
  bool WriteInPlace(std::uint64_t firstFrame, std::uint64_t frames,
                    const std::function<void(const AudioBufferView&)>& fill);
  // Fills the whole destination from firstFrame on and returns the frames copied from existing
  // chunks. Frames of chunks not yet made become zeros (the silent mask is kept); frames past the
  // table are cleared with the view's Clear, so a read wholly past it marks the view all-silent.
  // Destination channels the cache lacks are zeroed. Safe on the audio thread.
  std::uint64_t Read(std::uint64_t firstFrame, AudioBufferView& destination) const;

  // Fixed at construction (exchanged only by Swap): read without the cache lock.
  std::uint64_t GetLengthInFrames() const;
  std::uint64_t GetNumChannels() const;
  std::uint64_t GetChunkFrames() const;
  std::uint64_t GetNumChunks() const;
  // Every chunk of the table has been made (set once, then stays true).
  bool IsComplete() const;
  // Names what the cache reads now: each write and each swap gives a value never given before, so
  // work done from the frames holds while the version does.
  std::uint64_t GetVersion() const;

  // Exchanges the contents (frames, geometry and chunks) of two caches. Readers of either cache
  // may go on meanwhile: each read sees one contents whole, and Swap returns only once no reader
  // can still be looking at what its cache held before, so either may then be destroyed.
  void Swap(ChunkCache& other);

 private:
  struct Chunk;
  struct Contents;

  mutable ReaderGate gate_;
  std::atomic<Contents*> contents_;
  // Serialises writers and swaps.
  std::mutex mutex_;
};

}  // namespace corvane::audio
