/*
 * Pairs every payload with its own hooks: a struct that has hooks is copied by constructing it in
 * place, a plain one by its raw bytes.
 */
#include "corvane/audio/graph/event.h"

#include <cstring>

namespace corvane::audio {

Event::Event(const Event& other) noexcept
    : type_(other.type_), offset_(other.offset_), copy_(other.copy_), destroy_(other.destroy_) {
  std::memcpy(payload_, other.payload_, kPayloadBytes);
  // The bytes just copied hold no reference of their own; the hook constructs a real copy over
  // them, so a shared_ptr inside is counted.
  if (copy_) copy_(other.payload_, payload_);
}

void Event::Assign(const Event& other) noexcept {
  if (this == &other) return;  // releasing first would leave nothing to copy from
  DestroyPayload();
  type_ = other.type_;
  offset_ = other.offset_;
  if (other.copy_) {
    other.copy_(other.payload_, payload_);
  } else {
    std::memcpy(payload_, other.payload_, kPayloadBytes);
  }
  copy_ = other.copy_;
  destroy_ = other.destroy_;
}

void Event::DestroyPayload() noexcept {
  if (destroy_) destroy_(payload_);
  type_ = 0;
  copy_ = nullptr;
  destroy_ = nullptr;
}

}  // namespace corvane::audio
