#pragma once
// The mutexes that a read of a whole chunk cache takes, one a chunk: the locks a real-time scope
// allows where the audio thread reads that cache.

#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/chunk_cache.h"
#include "support/realtime_scope.h"

namespace corvane::test {

inline std::vector<const void*> ChunkMutexes(const audio::ChunkCache& cache) {
  audio::AudioBuffer whole(cache.GetNumChannels(), cache.GetLengthInFrames());
  audio::AudioBufferView view(whole);
  RealtimeScope learn;
  cache.Read(0, view);
  return learn.Mutexes();
}

}  // namespace corvane::test
