#pragma once
// The CRC-16 of MPEG audio frames: polynomial 0x8005, most significant bit first, starting at
// 0xFFFF.

#include <cstdint>

namespace corvane::audio::mp3 {

class Crc16 {
 public:
  static constexpr std::uint16_t kInitial = 0xffff;

  // Feeds the low `count` bits of value (1 ... 32), most significant first.
  void AddBits(std::uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
      const bool in = ((value >> bit) & 1u) != 0;
      const bool top = (crc_ & 0x8000u) != 0;
      crc_ = static_cast<std::uint16_t>(crc_ << 1);
      if (in != top) crc_ ^= 0x8005u;
    }
  }
  std::uint16_t Value() const { return crc_; }
  void Reset() { crc_ = kInitial; }

 private:
  std::uint16_t crc_ = kInitial;
};

}  // namespace corvane::audio::mp3
