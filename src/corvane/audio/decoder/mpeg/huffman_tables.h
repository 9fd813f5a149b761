#pragma once
// The Huffman codes of Layer III (ISO/IEC 11172-3 Table 3-B.7): the 32 big-value tables (4 and 14
// unused, 16 to 23 and 24 to 31 sharing one code each with different linbits) and the count1
// tables A and B, decoded from the bit reservoir through lookup tables built once at load.

#include <cstdint>

#include "corvane/audio/decoder/mpeg/bit_reservoir.h"

namespace corvane::audio::mp3 {

class HuffmanTables {
 public:
  // Decodes one (x, y) pair of big values with table 0 ... 31 (other numbers act as 0), linbits
  // and signs included. A table without code yields (0, 0) and reads nothing.
  static void DecodePair(int table, BitReservoir& bits, int& x, int& y);
  // Decodes `pairs` pairs with one table into out[0 ... 2 pairs - 1].
  static void DecodePairs(int table, BitReservoir& bits, int* out, int pairs);
  // Decodes one count1 quadruple (v, w, x, y) with table A (0) or B (1), signs included.
  static void DecodeQuad(int table, BitReservoir& bits, int values[4]);
  // The same from a 64-bit window of the bits (most significant first); returns the bits used.
  static int DecodeQuadFrom(int table, std::uint64_t window, int values[4]);

  // The code of a big-value table entry, for encoders in tests: false for tables without code.
  static bool Code(int table, int x, int y, std::uint32_t& code, int& length, int& linbits);
  static bool QuadCode(int table, int vwxy, std::uint32_t& code, int& length);
};

}  // namespace corvane::audio::mp3
