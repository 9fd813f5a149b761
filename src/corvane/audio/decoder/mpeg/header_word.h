#pragma once
// The four header bytes of an MPEG audio frame read as a big-endian word (bit 31 first): whether
// the system accepts it, and the numbers that follow from it.

#include <cstdint>

namespace corvane::audio::mp3 {

// The longest legal frame: MPEG-1 Layer II at 384 kbit/s, 32 kHz, with padding.
constexpr int kMaxFrameBytes = 1729;

// Sync, MPEG-1 or MPEG-2 (2.5 refused), a layer, a sample-rate index other than 3, an emphasis
// other than 2, and a bit-rate index other than 0 (free format) and 15.
bool IsValidHeaderWord(std::uint32_t word);

inline int HeaderLayer(std::uint32_t word) { return 4 - static_cast<int>((word >> 17) & 3u); }
// 1 MPEG-1, 0 MPEG-2.
inline int HeaderVersion(std::uint32_t word) { return static_cast<int>((word >> 19) & 1u); }
inline int HeaderProtectionBit(std::uint32_t word) { return static_cast<int>((word >> 16) & 1u); }
inline int HeaderBitRateIndex(std::uint32_t word) { return static_cast<int>((word >> 12) & 15u); }
inline int HeaderSampleRateIndex(std::uint32_t word) { return static_cast<int>((word >> 10) & 3u); }
inline int HeaderPadding(std::uint32_t word) { return static_cast<int>((word >> 9) & 1u); }
// 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
inline int HeaderMode(std::uint32_t word) { return static_cast<int>((word >> 6) & 3u); }
inline int HeaderModeExtension(std::uint32_t word) { return static_cast<int>((word >> 4) & 3u); }

// Bits per second of a valid word.
int HeaderBitRate(std::uint32_t word);
// Hz of a valid word.
int HeaderSampleRate(std::uint32_t word);
int SampleRateOf(int version, int sampleRateIndex);
// Bytes of the whole frame, header included, of a valid word.
int HeaderFrameSize(std::uint32_t word);
int SamplesPerFrame(int version, int layer);
// Bytes of Layer III side information.
int SideInfoSize(int version, int mode);

// Whether a frame with header b can follow one with header a in one stream: the same version,
// layer and sample rate.
bool AreConsistentHeaders(std::uint32_t a, std::uint32_t b);

inline std::uint32_t BigEndianWord(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace corvane::audio::mp3
