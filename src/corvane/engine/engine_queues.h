/*
 * Compile-time descriptors that let a queue's owner and code that walks all queues work from the
 * same values. An owner passes its constant on when it is built, as HostTransport's two halves do
 * to ThreadSegment, and kEngineQueues gathers the constants for iteration.
 */
#pragma once
// The engine's named command queues: each one's name (its owner's class, a point and the thread
// that drains it), its number of slots and its draining thread, in one table.

#include <array>
#include <cstdint>

namespace corvane::quillfin::engine {

enum class DrainingThread { kMessage, kAudio };

struct EngineQueue {
  // Points at a string literal in the constants below, so it stays valid for the whole run and
  // copies of the struct can share it.
  const char* name;
  std::uint64_t slots;
  DrainingThread drainedBy;
};

inline constexpr EngineQueue kAudioEngineAudioQueue{"AudioEngine.Audio", 256,
                                                    DrainingThread::kAudio};
inline constexpr EngineQueue kHostTransportAudioQueue{"HostTransport.Audio", 256,
                                                      DrainingThread::kAudio};
inline constexpr EngineQueue kHostTransportMainQueue{"HostTransport.Main", 256,
                                                     DrainingThread::kMessage};
inline constexpr EngineQueue kSamplerControllerAudioQueue{"SamplerController.Audio", 1024,
                                                          DrainingThread::kAudio};
inline constexpr EngineQueue kSamplerControllerMainQueue{"SamplerController.Main", 256,
                                                         DrainingThread::kMessage};
inline constexpr EngineQueue kMetronomeControllerAudioQueue{"MetronomeController.Audio", 256,
                                                            DrainingThread::kAudio};
inline constexpr EngineQueue kMetronomeControllerMainQueue{"MetronomeController.Main", 256,
                                                           DrainingThread::kMessage};

// Holds copies of the constants above. The size must follow the list: an eighth entry would not
// compile under 7, while a missing one would leave an element with a null name and 0 slots.
inline constexpr std::array<EngineQueue, 7> kEngineQueues = {
    kAudioEngineAudioQueue,        kHostTransportAudioQueue,    kHostTransportMainQueue,
    kSamplerControllerAudioQueue,  kSamplerControllerMainQueue, kMetronomeControllerAudioQueue,
    kMetronomeControllerMainQueue,
};

}  // namespace corvane::quillfin::engine
