#pragma once
// The Layer III bit reservoir: the main-data bytes of the frames read so far, from which a frame's
// granules are read starting main_data_begin bytes before the frame's own main data. Positions
// are counted in bytes and bits since the reservoir was last emptied; reads past the bytes held
// give zeros.

#include <array>
#include <cstdint>
#include <cstring>

namespace corvane::audio::mp3 {

class BitReservoir {
 public:
  // Bytes kept: far more than main_data_begin can reach back (511) plus the longest frame.
  static constexpr int kCapacity = 8192;

  // Empties the reservoir; every counter returns to 0.
  void Clear();
  // Appends main-data bytes, dropping the oldest when the store is full.
  void Append(const std::uint8_t* bytes, int count);
  // Bytes appended since the reservoir was emptied.
  std::int64_t Appended() const { return base_ + used_; }
  // The oldest byte still held.
  std::int64_t Oldest() const { return base_; }

  std::int64_t BitPosition() const { return bitPosition_; }
  void SetBitPosition(std::int64_t position) { bitPosition_ = position; }
  // Bytes read so far, a started byte counted whole.
  std::int64_t ConsumedBytes() const { return (bitPosition_ + 7) / 8; }

  // The next 24 bits, most significant first, without moving.
  std::uint32_t Peek24() const {
    const std::int64_t byte = (bitPosition_ >> 3) - base_;
    std::uint32_t window;
    if (byte >= 0 && byte + 4 <= used_) {
      const std::uint8_t* p = bytes_.data() + byte;
      window = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    } else {
      window = SlowWindow(byte);
    }
    return (window << (bitPosition_ & 7)) >> 8;
  }
  // The next 64 bits, most significant first, without moving; at least the first 57 are the
  // reservoir's.
  std::uint64_t Peek64() const { return Peek64At(bitPosition_); }
  // The same from any bit position, for loops that keep their position to themselves.
  std::uint64_t Peek64At(std::int64_t bitPosition) const {
    const std::int64_t byte = (bitPosition >> 3) - base_;
    std::uint64_t window;
    if (byte >= 0 && byte + 8 <= used_) {
      std::memcpy(&window, bytes_.data() + byte, sizeof(window));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      window = __builtin_bswap64(window);
#endif
    } else {
      window = SlowWindow64(byte);
    }
    return window << (bitPosition & 7);
  }
  void SkipBits(int n) { bitPosition_ += n; }
  // n bits (0 ... 24), most significant first; 0 for n of 0 or less.
  std::uint32_t GetBits(int n) {
    if (n <= 0) return 0;
    const std::uint32_t value = Peek24() >> (24 - n);
    bitPosition_ += n;
    return value;
  }

 private:
  std::uint32_t SlowWindow(std::int64_t byte) const;
  std::uint64_t SlowWindow64(std::int64_t byte) const;

  std::array<std::uint8_t, kCapacity> bytes_{};
  std::int64_t base_ = 0;  // the position of bytes_[0]
  std::int64_t used_ = 0;
  std::int64_t bitPosition_ = 0;
};

}  // namespace corvane::audio::mp3
