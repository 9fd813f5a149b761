#pragma once
// The timed events that nodes of the audio graph receive and emit inside one audio block: a small
// fixed-size record tagged with the identity of the struct it carries, so that every kind of event
// travels through the same preallocated lists without allocating.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "corvane/musical_theory/tempo_map.h"

namespace corvane::audio {

class Event {
 public:
  static constexpr std::size_t kPayloadBytes = 32;
  // (source payload, destination payload): makes the destination a copy of the source.
  using CopyHook = void (*)(const void* source, void* destination);
  // (payload): releases what the payload holds.
  using DestroyHook = void (*)(void* payload);

  // The tag of an event struct: the hash of its run-time type identity.
  template <typename T>
  static std::uint64_t TypeOf() {
    return static_cast<std::uint64_t>(typeid(T).hash_code());
  }

  // An event holding a copy of value, taking effect at frame offset of the block. Structs with only
  // plain fields get no hooks; others are copied and released through their own operations.
  template <typename T>
  static Event Make(std::uint64_t offset, const T& value);

  // An empty event: no type, no payload, no hooks.
  Event() = default;
  // Copies type, offset and payload bytes, then runs the copy hook on (source, this) when present.
  Event(const Event& other) noexcept;
  Event& operator=(const Event& other) noexcept {
    Assign(other);
    return *this;
  }
  // Releases the payload (see DestroyPayload).
  ~Event() { DestroyPayload(); }

  // Releases the own payload, then becomes a copy of other with other's hooks.
  void Assign(const Event& other) noexcept;
  // Runs the destroy hook, when present, on the payload. The event is left empty (no type, no
  // hooks), so that a payload is never released twice.
  void DestroyPayload() noexcept;

  std::uint64_t GetType() const { return type_; }
  std::uint64_t GetOffset() const { return offset_; }
  void SetOffset(std::uint64_t offset) { offset_ = offset; }
  CopyHook GetCopyHook() const { return copy_; }
  DestroyHook GetDestroyHook() const { return destroy_; }

  template <typename T>
  bool Is() const {
    return type_ == TypeOf<T>();
  }
  // The struct held; only after Is<T>() answered true.
  template <typename T>
  const T& As() const {
    return *std::launder(reinterpret_cast<const T*>(payload_));
  }

 private:
  std::uint64_t type_ = 0;
  std::uint64_t offset_ = 0;
  alignas(std::max_align_t) unsigned char payload_[kPayloadBytes] = {};
  CopyHook copy_ = nullptr;
  DestroyHook destroy_ = nullptr;
};

// A note starts. The sampler node plays it at velocity ÷ 127.
struct NoteOnEvent {
  std::int32_t note = 0;
  std::uint8_t velocity = 0;  // 0 to 127
  // Who made the note: -1 for the metronome's; no node reads it.
  std::int64_t source = -1;
};

// A note ends. The sampler node releases it at velocity ÷ 127.
struct NoteOffEvent {
  std::int32_t note = 0;
  std::uint8_t velocity = 0;  // 0 to 127
  std::int64_t source = -1;   // as in NoteOnEvent
};

// The range of the song's playhead, in seconds, that played during the block; the engine sends it
// to the metronome node once per block.
struct SampleTransportEvent {
  double start = 0.0;
  double end = 0.0;
};

// The tempo map the metronome node clicks along. The map was made on the message thread; whoever
// sends it keeps a reference of its own until the node has moved on to a newer map, so that the
// last reference (and with it the map's memory) is never released on the audio thread.
struct SetMetronomeTempoMapEvent {
  std::shared_ptr<const musical_theory::TempoMap> tempoMap;
};

template <typename T>
Event Event::Make(std::uint64_t offset, const T& value) {
  static_assert(sizeof(T) <= kPayloadBytes, "an event struct must fit the inline payload");
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "an event struct must fit the payload's alignment");
  Event event;
  event.type_ = TypeOf<T>();
  event.offset_ = offset;
  new (event.payload_) T(value);
  if constexpr (!std::is_trivially_copyable_v<T> || !std::is_trivially_destructible_v<T>) {
    static_assert(std::is_nothrow_copy_constructible_v<T>, "event structs copy without throwing");
    event.copy_ = [](const void* source, void* destination) {
      new (destination) T(*std::launder(static_cast<const T*>(source)));
    };
    event.destroy_ = [](void* payload) { std::launder(static_cast<T*>(payload))->~T(); };
  }
  return event;
}

}  // namespace corvane::audio
