/*
 * Keeps a sliding run of main-data bytes in which bytes_[0] stands for the absolute position
 * base_, so dropping old bytes moves base_ forward and leaves bit positions valid. The slow
 * windows give zeros for bytes outside the held range.
 */
#include "corvane/audio/decoder/mpeg/bit_reservoir.h"

#include <algorithm>
#include <cstring>

namespace corvane::audio::mp3 {

void BitReservoir::Clear() {
  base_ = 0;
  used_ = 0;
  bitPosition_ = 0;
}

void BitReservoir::Append(const std::uint8_t* bytes, int count) {
  if (count <= 0) return;
  if (count > kCapacity / 2) {
    // Longer than any frame's main data: only its end can be reached.
    base_ += used_ + (count - kCapacity / 2);
    used_ = 0;
    bytes += count - kCapacity / 2;
    count = kCapacity / 2;
  }
  // At most the newest 4096 bytes stay, and count is at most 4096 here, so the copy fits. With
  // used_ 8000 and count 500, 3904 bytes are dropped and base_ + used_ is unchanged.
  if (used_ + count > kCapacity) {
    const std::int64_t keep = std::min<std::int64_t>(used_, kCapacity / 2);
    std::memmove(bytes_.data(), bytes_.data() + (used_ - keep), static_cast<std::size_t>(keep));
    base_ += used_ - keep;
    used_ = keep;
  }
  std::memcpy(bytes_.data() + used_, bytes, static_cast<std::size_t>(count));
  used_ += count;
}

std::uint32_t BitReservoir::SlowWindow(std::int64_t byte) const {
  std::uint32_t window = 0;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t at = byte + i;
    const std::uint32_t value = at >= 0 && at < used_ ? bytes_[static_cast<std::size_t>(at)] : 0u;
    window = (window << 8) | value;
  }
  return window;
}

std::uint64_t BitReservoir::SlowWindow64(std::int64_t byte) const {
  return std::uint64_t{SlowWindow(byte)} << 32 | SlowWindow(byte + 4);
}

}  // namespace corvane::audio::mp3
