/*
 * Builds the Layer II tables on first use and picks the allocation table for a frame. An
 * allocation row turns an allocation value into a class index, the class turns raw codes into
 * fractions, and ScaleFactor supplies the gain for them. The class indices in the rows are
 * positions in the array from MakeClasses, so the two must keep the same order.
 */
#include "corvane/audio/decoder/mpeg/layer_two_tables.h"

#include <cmath>

namespace corvane::audio::mp3 {
namespace {

std::array<float, 64> MakeScaleFactors() {
  std::array<float, 64> factors{};
  // Three index steps halve the factor: index 0 gives 2, index 3 gives 1 and index 6 gives 0.5.
  for (int i = 0; i < 63; ++i) factors[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
  factors[63] = 0.0f;
  return factors;
}

QuantisationClass MakeClass(int levels, bool grouped, int codeBits, int sampleBits, float c,
                            float d) {
  QuantisationClass q{levels, grouped, codeBits, sampleBits, c, d, std::ldexp(1.0f, 1 - sampleBits),
                      {}};
  if (grouped) {
    q.groups.resize(std::size_t{1} << codeBits);
    for (std::uint32_t code = 0; code < q.groups.size(); ++code) {
      // The first sample is the lowest digit of the codeword in base "levels".
      std::uint32_t rest = code;
      for (int k = 0; k < 3; ++k) {
        // For 3 levels, codeword 5 splits into the digits 2, 1, 0, which requantise to about
        // 0.667, 0 and -0.667. Codewords 27 to 31 exceed the 27 combinations; their surplus above
        // the third digit is dropped.
        q.groups[code][k] = q.Requantise(rest % static_cast<std::uint32_t>(levels));
        rest /= static_cast<std::uint32_t>(levels);
      }
    }
  }
  return q;
}

// Here c is 2^sampleBits / levels, and d shifts the middle raw value to zero: with 7 levels, raw 3
// gives 3 x 0.25 - 1 + 0.25 = 0. A grouped class has a codeword shorter than three separate
// samples, 5 bits against 6 for 3 levels.
std::array<QuantisationClass, 17> MakeClasses() {
  return {
      MakeClass(3, true, 5, 2, 1.33333333333f, 0.50000000000f),
      MakeClass(5, true, 7, 3, 1.60000000000f, 0.50000000000f),
      MakeClass(7, false, 3, 3, 1.14285714286f, 0.25000000000f),
      MakeClass(9, true, 10, 4, 1.77777777777f, 0.50000000000f),
      MakeClass(15, false, 4, 4, 1.06666666666f, 0.12500000000f),
      MakeClass(31, false, 5, 5, 1.03225806452f, 0.06250000000f),
      MakeClass(63, false, 6, 6, 1.01587301587f, 0.03125000000f),
      MakeClass(127, false, 7, 7, 1.00787401575f, 0.01562500000f),
      MakeClass(255, false, 8, 8, 1.00392156863f, 0.00781250000f),
      MakeClass(511, false, 9, 9, 1.00195694716f, 0.00390625000f),
      MakeClass(1023, false, 10, 10, 1.00097751711f, 0.00195312500f),
      MakeClass(2047, false, 11, 11, 1.00048851979f, 0.00097656250f),
      MakeClass(4095, false, 12, 12, 1.00024420024f, 0.00048828125f),
      MakeClass(8191, false, 13, 13, 1.00012208522f, 0.00024414063f),
      MakeClass(16383, false, 14, 14, 1.00006103888f, 0.00012207031f),
      MakeClass(32767, false, 15, 15, 1.00003051851f, 0.00006103516f),
      MakeClass(65535, false, 16, 16, 1.00001525902f, 0.00003051758f),
  };
}

// The rows of the tables, by the classes (0 = 3 levels ... 16 = 65,535 levels) of allocation
// values 1, 2, ...
using Row = AllocationTable::Row;
// A row lists 2^bits - 1 classes, as allocation value 0 has none; the unused tail of a shorter row
// is zero and lies beyond what its bits can express. In kRowAb3, value 3 jumps straight to class
// 16.
constexpr Row kRowAb0{4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};  // subbands 0-2
constexpr Row kRowAb1{4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};    // 3-10
constexpr Row kRowAb2{3, {0, 1, 2, 3, 4, 5, 16}};                                // 11-22
constexpr Row kRowAb3{2, {0, 1, 16}};                                            // 23-29
constexpr Row kRowCd0{4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};   // 0-1
constexpr Row kRowCd1{3, {0, 1, 3, 4, 5, 6, 7}};                                 // 2-11
constexpr Row kRowLsf0{4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};   // 0-3
constexpr Row kRowLsf1{3, {0, 1, 3, 4, 5, 6, 7}};                                // 4-10
constexpr Row kRowLsf2{2, {0, 1, 3}};                                            // 11-29

AllocationTable MakeTable(int subbands, const Row& (*rowOf)(int)) {
  AllocationTable table{subbands, {}};
  // Rows from the limit upwards stay zeroed, with 0 allocation bits. The limit must not exceed the
  // 30 rows of the array.
  for (int sb = 0; sb < subbands; ++sb) table.rows[sb] = rowOf(sb);
  return table;
}

// Tables a and b share these rows and differ just in their limit, 27 or 30 subbands.
const Row& RowAb(int sb) {
  if (sb <= 2) return kRowAb0;
  if (sb <= 10) return kRowAb1;
  if (sb <= 22) return kRowAb2;
  return kRowAb3;
}
const Row& RowCd(int sb) { return sb <= 1 ? kRowCd0 : kRowCd1; }
const Row& RowLsf(int sb) {
  if (sb <= 3) return kRowLsf0;
  if (sb <= 10) return kRowLsf1;
  return kRowLsf2;
}

}  // namespace

float ScaleFactor(int index) {
  static const std::array<float, 64> factors = MakeScaleFactors();
  // The mask keeps the lookup inside the 64 entries whatever the index.
  return factors[static_cast<std::size_t>(index & 63)];
}

const std::array<QuantisationClass, 17>& QuantisationClasses() {
  static const std::array<QuantisationClass, 17> classes = MakeClasses();
  return classes;
}

const AllocationTable& GetAllocationTable(AllocationTableKind kind) {
  // The kind is used as the array index, so the entries must stand in the order of the
  // enumerators.
  static const AllocationTable tables[] = {MakeTable(27, &RowAb), MakeTable(30, &RowAb),
                                           MakeTable(8, &RowCd), MakeTable(12, &RowCd),
                                           MakeTable(30, &RowLsf)};
  return tables[static_cast<int>(kind)];
}

bool ChooseAllocationTable(int version, int bitRateIndex, int mode, int sampleRate,
                           AllocationTableKind& kind) {
  if (version == 0) {
    kind = AllocationTableKind::kLowSamplingFrequency;
    return true;
  }
  int perChannel = bitRateIndex;
  // Index 4 would come out as 0 and be rejected below, so it is raised to 1, the same as index 5.
  // At 44.1 kHz a two-channel index 6 gives 2 and table c, index 10 gives 6 and table b.
  if (mode != 3) perChannel = bitRateIndex == 4 ? 1 : bitRateIndex - 4;
  // Bit-rate index 0 also ends here, in any mode, and kind is left unchanged.
  if (perChannel < 1) return false;
  if (perChannel <= 2) {
    kind = sampleRate == 32000 ? AllocationTableKind::kD : AllocationTableKind::kC;
  } else if (sampleRate == 48000 || perChannel <= 5) {
    kind = AllocationTableKind::kA;
  } else {
    kind = AllocationTableKind::kB;
  }
  return true;
}

}  // namespace corvane::audio::mp3
