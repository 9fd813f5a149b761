#pragma once
// The constant tables of MPEG audio Layers I and II: the scale factors, the Layer II quantisation
// classes (ISO/IEC 11172-3 Table 3-B.4) with their precomputed grouping tables, and the Layer II
// bit-allocation tables a to d (ISO/IEC 11172-3 Table 3-B.2) and the low-sampling-frequency table
// (ISO/IEC 13818-3 Table B.1), with the choice among them.

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::audio::mp3 {

// 2^(1 - index / 3) for the 6-bit scale-factor index; index 63, which the standard leaves
// unused, gives 0.
float ScaleFactor(int index);

// One quantisation class of Layer II.
struct QuantisationClass {
  int levels;
  bool grouped;    // three samples in one codeword (3, 5 and 9 levels)
  int codeBits;    // bits of one codeword
  int sampleBits;  // bits of one sample's value (of each of the three, when grouped)
  float c;
  float d;
  float step;  // 2^(1 - sampleBits)
  // Grouped classes: the three requantised samples of every codeword (2^codeBits entries, so a
  // codeword the standard leaves unused still finds an entry).
  std::vector<std::array<float, 3>> groups;

  // The requantised value of one raw sample value: C x (raw x 2^(1 - bits) - 1 + D).
  float Requantise(std::uint32_t raw) const {
    return c * ((static_cast<float>(raw) * step - 1.0f) + d);
  }
};

// The 17 classes, 3 to 65,535 levels.
const std::array<QuantisationClass, 17>& QuantisationClasses();

// One Layer II bit-allocation table.
struct AllocationTable {
  int subbands;  // subbands coded (the "sblimit")
  // Per subband: allocation bits, and the class of allocation values 1 ... 2^bits - 1.
  struct Row {
    int bits;
    std::array<std::int8_t, 15> classes;
  };
  std::array<Row, 30> rows;
};

enum class AllocationTableKind { kA, kB, kC, kD, kLowSamplingFrequency };

const AllocationTable& GetAllocationTable(AllocationTableKind kind);

// The table of a Layer II frame: MPEG-2 frames use the low-sampling-frequency table; MPEG-1
// frames choose by the bit rate per channel (the bit-rate index of a single-channel frame, else 1
// for index 4 and index - 4 above): 1 or 2 give table c (d at 32 kHz), else table a at 48 kHz or
// for 3 to 5, else table b. False for the combination the standard forbids, a two-channel frame
// of bit-rate index 1 to 3, whose selector would come out below 1.
bool ChooseAllocationTable(int version, int bitRateIndex, int mode, int sampleRate,
                           AllocationTableKind& kind);

}  // namespace corvane::audio::mp3
