/*
 * Decodes the Huffman-coded values of Layer III from a bit reservoir. The code and length arrays
 * are expanded once, during static initialization, into lookups indexed by the coming bits, and a
 * table number selects a lookup together with its linbits width. Decoding takes one 64-bit window
 * per pair or quad, finds the code, escape fields and sign bits in it, and then the position moves
 * on by the bits used. Code and QuadCode go the other way, from values to codes, and read the
 * arrays directly.
 */
#include "corvane/audio/decoder/mpeg/huffman_tables.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvane::audio::mp3 {
namespace {

// Codes and lengths by x * size + y (count1 tables: by v * 8 + w * 4 + x * 2 + y).
constexpr std::uint16_t kCodes1[] = {
    1,
    1,
    1,
    0,
};
// A code is its number written in this many bits, so both arrays are needed to tell codes apart.
// The pairs (0,0), (0,1), (1,0) and (1,1) read 1, 001, 01 and 000 here: three of them share the
// number 1.
constexpr std::uint8_t kLengths1[] = {
    1,
    3,
    2,
    3,
};
// With three values per dimension the pair (1,2) sits at 1 * 3 + 2 = 5: number 1 in 5 bits, 00001.
constexpr std::uint16_t kCodes2[] = {
    1, 2, 1, 3, 1, 1, 3, 2, 0,
};
constexpr std::uint8_t kLengths2[] = {
    1, 3, 6, 3, 3, 5, 5, 5, 6,
};
constexpr std::uint16_t kCodes3[] = {
    3, 2, 1, 1, 1, 1, 3, 2, 0,
};
constexpr std::uint8_t kLengths3[] = {
    2, 2, 6, 3, 2, 5, 5, 5, 6,
};
constexpr std::uint16_t kCodes5[] = {
    1, 2, 6, 5, 3, 1, 4, 4, 7, 5, 7, 1, 6, 1, 1, 0,
};
// The longest code has 8 bits and so still fits the root level of the lookup.
constexpr std::uint8_t kLengths5[] = {
    1, 3, 6, 7, 3, 3, 6, 7, 6, 6, 7, 8, 7, 6, 7, 8,
};
constexpr std::uint16_t kCodes6[] = {
    7, 3, 5, 1, 6, 2, 3, 2, 5, 4, 4, 1, 3, 3, 2, 0,
};
constexpr std::uint8_t kLengths6[] = {
    3, 3, 5, 7, 3, 2, 4, 5, 4, 4, 5, 6, 6, 5, 6, 7,
};
constexpr std::uint16_t kCodes7[] = {
    1,  2,  10, 19, 16, 10, 3, 3, 7, 10, 5, 3, 11, 4, 13, 17, 8, 4,
    12, 11, 18, 15, 11, 2,  7, 6, 9, 14, 3, 1, 6,  4, 5,  3,  2, 0,
};
// Codes reach 10 bits, so this table needs the second level of the lookup; the smaller tables
// above do not.
constexpr std::uint8_t kLengths7[] = {
    1, 3, 6, 8, 8, 9, 3, 4, 6, 7, 7, 8,  6, 5, 7, 8,  8,  9,
    7, 7, 8, 9, 9, 9, 7, 7, 8, 9, 9, 10, 8, 8, 9, 10, 10, 10,
};
constexpr std::uint16_t kCodes8[] = {
    3,  4,  6,  18, 12, 5, 5,  1, 2, 16, 9, 3, 7,  3, 5, 14, 7, 3,
    19, 17, 15, 13, 10, 4, 13, 5, 8, 11, 5, 1, 12, 4, 4, 1,  1, 0,
};
constexpr std::uint8_t kLengths8[] = {
    2, 3, 6, 8, 8, 9,  3, 2, 4, 8, 8,  8,  6, 4, 6, 8, 8,  9,
    8, 8, 8, 9, 9, 10, 8, 7, 8, 9, 10, 10, 9, 8, 9, 9, 11, 11,
};
constexpr std::uint16_t kCodes9[] = {
    7,  5, 9, 14, 15, 7, 6,  4, 5, 5, 6, 7, 7,  6, 8, 8, 8, 5,
    15, 6, 9, 10, 5,  1, 11, 7, 9, 6, 4, 1, 14, 4, 6, 2, 6, 0,
};
constexpr std::uint8_t kLengths9[] = {
    3, 3, 5, 6, 8, 9, 3, 3, 4, 5, 6, 8, 4, 4, 5, 6, 7, 8,
    6, 5, 6, 7, 7, 8, 7, 6, 7, 7, 8, 9, 8, 7, 8, 8, 9, 9,
};
constexpr std::uint16_t kCodes10[] = {
    1,  2,  10, 23, 35, 30, 12, 17, 3,  3, 8,  12, 18, 21, 12, 7,  11, 9, 15, 21, 32, 40,
    19, 6,  14, 13, 22, 34, 46, 23, 18, 7, 20, 19, 33, 47, 27, 22, 9,  3, 31, 22, 41, 26,
    21, 20, 5,  3,  14, 13, 10, 11, 16, 6, 5,  1,  9,  8,  7,  8,  4,  4, 2,  0,
};
constexpr std::uint8_t kLengths10[] = {
    1,  3,  6,  8,  9, 9, 9,  10, 3,  4,  6,  7,  8, 9,  8,  8,  6,  6,  7,  8,  9,  10,
    9,  9,  7,  7,  8, 9, 10, 10, 9,  10, 8,  8,  9, 10, 10, 10, 10, 10, 9,  9,  10, 10,
    11, 11, 10, 11, 8, 8, 9,  10, 10, 10, 11, 11, 9, 8,  9,  10, 10, 11, 11, 11,
};
constexpr std::uint16_t kCodes11[] = {
    3,  4,  10, 24, 34, 33, 21, 15, 5,  3, 4,  10, 32, 17, 11, 10, 11, 7, 13, 18, 30, 31,
    20, 5,  25, 11, 19, 59, 27, 18, 12, 5, 35, 33, 31, 58, 30, 16, 7,  5, 28, 26, 32, 19,
    17, 15, 8,  14, 14, 12, 9,  13, 14, 9, 4,  1,  11, 4,  6,  6,  6,  3, 2,  0,
};
constexpr std::uint8_t kLengths11[] = {
    2,  3,  5,  7,  8, 9, 8, 9,  3, 3,  4,  6,  8, 8, 7, 8,  5,  5,  6,  7,  8, 9,
    8,  8,  7,  6,  7, 9, 8, 10, 8, 9,  8,  8,  8, 9, 9, 10, 9,  10, 8,  8,  9, 10,
    10, 11, 10, 11, 8, 7, 7, 8,  9, 10, 10, 10, 8, 7, 8, 9,  10, 10, 10, 10,
};
constexpr std::uint16_t kCodes12[] = {
    9,  6,  16, 33, 41, 39, 38, 26, 7,  5, 6,  9,  23, 16, 26, 11, 17, 7, 11, 14, 21, 30,
    10, 7,  17, 10, 15, 12, 18, 28, 14, 5, 32, 13, 22, 19, 18, 16, 9,  5, 40, 17, 31, 29,
    17, 13, 4,  2,  27, 12, 11, 15, 10, 7, 4,  1,  27, 12, 8,  12, 6,  3, 1,  0,
};
constexpr std::uint8_t kLengths12[] = {
    4, 3, 5, 7, 8, 9, 9, 9, 3, 3, 4, 5,  7, 7, 8, 8, 5, 4, 5, 6,  7, 8,
    7, 8, 6, 5, 6, 6, 7, 8, 8, 8, 7, 6,  7, 7, 8, 8, 8, 9, 8, 7,  8, 8,
    8, 9, 8, 9, 8, 7, 7, 8, 8, 9, 9, 10, 9, 8, 8, 9, 9, 9, 9, 10,
};
constexpr std::uint16_t kCodes13[] = {
    1,  5,  14, 21, 34,  51, 46, 71, 42, 52, 68, 52, 67,  44, 43, 19, 3,  4,  12, 19, 31, 26,
    44, 33, 31, 24, 32,  24, 31, 35, 22, 14, 15, 13, 23,  36, 59, 49, 77, 65, 29, 40, 30, 40,
    27, 33, 42, 16, 22,  20, 37, 61, 56, 79, 73, 64, 43,  76, 56, 37, 26, 31, 25, 14, 35, 16,
    60, 57, 97, 75, 114, 91, 54, 73, 55, 41, 48, 53, 23,  24, 58, 27, 50, 96, 76, 70, 93, 84,
    77, 58, 79, 29, 74,  49, 41, 17, 47, 45, 78, 74, 115, 94, 90, 79, 69, 83, 71, 50, 59, 38,
    36, 15, 72, 34, 56,  95, 92, 85, 91, 90, 86, 73, 77,  65, 51, 44, 43, 42, 43, 20, 30, 44,
    55, 78, 72, 87, 78,  61, 46, 54, 37, 30, 20, 16, 53,  25, 41, 37, 44, 59, 54, 81, 66, 76,
    57, 54, 37, 18, 39,  11, 35, 33, 31, 57, 42, 82, 72,  80, 47, 58, 55, 21, 22, 26, 38, 22,
    53, 25, 23, 38, 70,  60, 51, 36, 55, 26, 34, 23, 27,  14, 9,  7,  34, 32, 28, 39, 49, 75,
    30, 52, 48, 40, 52,  28, 18, 17, 9,  5,  45, 21, 34,  64, 56, 50, 49, 45, 31, 19, 12, 15,
    10, 7,  6,  3,  48,  23, 20, 39, 36, 35, 53, 21, 16,  23, 13, 10, 6,  1,  4,  2,  16, 15,
    17, 27, 25, 20, 29,  11, 17, 12, 16, 8,  1,  1,  0,   1,
};
// Codes reach 19 bits, which makes the widest second level 19 - 8 = 11 bits. The table has 16
// values per dimension but no linbits, so 15 is an ordinary value here and not an escape.
constexpr std::uint8_t kLengths13[] = {
    1,  4,  6,  7,  8,  9,  9,  10, 9,  10, 11, 11, 12, 12, 13, 13, 3,  4,  6,  7,  8,  8,  9,  9,
    9,  9,  10, 10, 11, 12, 12, 12, 6,  6,  7,  8,  9,  9,  10, 10, 9,  10, 10, 11, 11, 12, 13, 13,
    7,  7,  8,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 13, 13, 8,  7,  9,  9,  10, 10, 11, 11,
    10, 11, 11, 12, 12, 13, 13, 14, 9,  8,  9,  10, 10, 10, 11, 11, 11, 11, 12, 11, 13, 13, 14, 14,
    9,  9,  10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 13, 13, 14, 14, 10, 9,  10, 11, 11, 11, 12, 12,
    12, 12, 13, 13, 13, 14, 16, 16, 9,  8,  9,  10, 10, 11, 11, 12, 12, 12, 12, 13, 13, 14, 15, 15,
    10, 9,  10, 10, 11, 11, 11, 13, 12, 13, 13, 14, 14, 14, 16, 15, 10, 10, 10, 11, 11, 12, 12, 13,
    12, 13, 14, 13, 14, 15, 16, 17, 11, 10, 10, 11, 12, 12, 12, 12, 13, 13, 13, 14, 15, 15, 15, 16,
    11, 11, 11, 12, 12, 13, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16, 12, 11, 12, 13, 13, 13, 14, 14,
    14, 14, 14, 15, 16, 15, 16, 16, 13, 12, 12, 13, 13, 13, 15, 14, 14, 17, 15, 15, 15, 17, 16, 16,
    12, 12, 13, 14, 14, 14, 15, 14, 15, 15, 16, 16, 19, 18, 19, 16,
};
constexpr std::uint16_t kCodes15[] = {
    7,   12, 18, 53, 47,  76, 124, 108, 89, 123, 108, 119, 107, 81,  122, 63, 13,  5,  16, 27,
    46,  36, 61, 51, 42,  70, 52,  83,  65, 41,  59,  36,  19,  17,  15,  24, 41,  34, 59, 48,
    40,  64, 50, 78, 62,  80, 56,  33,  29, 28,  25,  43,  39,  63,  55,  93, 76,  59, 93, 72,
    54,  75, 50, 29, 52,  22, 42,  40,  67, 57,  95,  79,  72,  57,  89,  69, 49,  66, 46, 27,
    77,  37, 35, 66, 58,  52, 91,  74,  62, 48,  79,  63,  90,  62,  40,  38, 125, 32, 60, 56,
    50,  92, 78, 65, 55,  87, 71,  51,  73, 51,  70,  30,  109, 53,  49,  94, 88,  75, 66, 122,
    91,  73, 56, 42, 64,  44, 21,  25,  90, 43,  41,  77,  73,  63,  56,  92, 77,  66, 47, 67,
    48,  53, 36, 20, 71,  34, 67,  60,  58, 49,  88,  76,  67,  106, 71,  54, 38,  39, 23, 15,
    109, 53, 51, 47, 90,  82, 58,  57,  48, 72,  57,  41,  23,  27,  62,  9,  86,  42, 40, 37,
    70,  64, 52, 43, 70,  55, 42,  25,  29, 18,  11,  11,  118, 68,  30,  55, 50,  46, 74, 65,
    49,  39, 24, 16, 22,  13, 14,  7,   91, 44,  39,  38,  34,  63,  52,  45, 31,  52, 28, 19,
    14,  8,  9,  3,  123, 60, 58,  53,  47, 43,  32,  22,  37,  24,  17,  12, 15,  10, 2,  1,
    71,  37, 34, 30, 28,  20, 17,  26,  21, 16,  10,  6,   8,   6,   2,   0,
};
constexpr std::uint8_t kLengths15[] = {
    3,  4,  5,  7,  7,  8,  9,  9,  9,  10, 10, 11, 11, 11, 12, 13, 4,  3,  5,  6,  7,  7,  8,  8,
    8,  9,  9,  10, 10, 10, 11, 11, 5,  5,  5,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 11, 11, 11,
    6,  6,  6,  7,  7,  8,  8,  9,  9,  9,  10, 10, 10, 11, 11, 11, 7,  6,  7,  7,  8,  8,  9,  9,
    9,  9,  10, 10, 10, 11, 11, 11, 8,  7,  7,  8,  8,  8,  9,  9,  9,  9,  10, 10, 11, 11, 11, 12,
    9,  7,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11, 12, 12, 9,  8,  8,  9,  9,  9,  9,  10,
    10, 10, 10, 10, 11, 11, 11, 12, 9,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 12, 12, 12,
    9,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 10, 9,  9,  9,  10, 10, 10, 10,
    10, 11, 11, 11, 11, 12, 13, 12, 10, 9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13,
    11, 10, 9,  10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 13, 13, 11, 10, 10, 10, 10, 11, 11, 11,
    11, 12, 12, 12, 12, 12, 13, 13, 12, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 12, 13,
    12, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 13, 13, 13, 13,
};
// Shared by tables 16 to 23, which differ in their linbits alone. A 15 in either dimension stands
// for 15 or more, and the linbits field that follows says how much more.
constexpr std::uint16_t kCodes16[] = {
    1,    5,    14,   44,  74,  63,   110, 93,  172,  149, 138, 242, 225, 195, 376, 17,  3,   4,
    12,   20,   35,   62,  53,  47,   83,  75,  68,   119, 201, 107, 207, 9,   15,  13,  23,  38,
    67,   58,   103,  90,  161, 72,   127, 117, 110,  209, 206, 16,  45,  21,  39,  69,  64,  114,
    99,   87,   158,  140, 252, 212,  199, 387, 365,  26,  75,  36,  68,  65,  115, 101, 179, 164,
    155,  264,  246,  226, 395, 382,  362, 9,   66,   30,  59,  56,  102, 185, 173, 265, 142, 253,
    232,  400,  388,  378, 445, 16,   111, 54,  52,   100, 184, 178, 160, 133, 257, 244, 228, 217,
    385,  366,  715,  10,  98,  48,   91,  88,  165,  157, 148, 261, 248, 407, 397, 372, 380, 889,
    884,  8,    85,   84,  81,  159,  156, 143, 260,  249, 427, 401, 392, 383, 727, 713, 708, 7,
    154,  76,   73,   141, 131, 256,  245, 426, 406,  394, 384, 735, 359, 710, 352, 11,  139, 129,
    67,   125,  247,  233, 229, 219,  393, 743, 737,  720, 885, 882, 439, 4,   243, 120, 118, 115,
    227,  223,  396,  746, 742, 736,  721, 712, 706,  223, 436, 6,   202, 224, 222, 218, 216, 389,
    386,  381,  364,  888, 443, 707,  440, 437, 1728, 4,   747, 211, 210, 208, 370, 379, 734, 723,
    714,  1735, 883,  877, 876, 3459, 865, 2,   377,  369, 102, 187, 726, 722, 358, 711, 709, 866,
    1734, 871,  3458, 870, 434, 0,    12,  10,  7,    11,  10,  17,  11,  9,   13,  12,  10,  7,
    5,    3,    1,    3,
};
constexpr std::uint8_t kLengths16[] = {
    1,  4,  6,  8,  9,  9,  10, 10, 11, 11, 11, 12, 12, 12, 13, 9,  3,  4,  6,  7,  8,  9,  9,  9,
    10, 10, 10, 11, 12, 11, 12, 8,  6,  6,  7,  8,  9,  9,  10, 10, 11, 10, 11, 11, 11, 12, 12, 9,
    8,  7,  8,  9,  9,  10, 10, 10, 11, 11, 12, 12, 12, 13, 13, 10, 9,  8,  9,  9,  10, 10, 11, 11,
    11, 12, 12, 12, 13, 13, 13, 9,  9,  8,  9,  9,  10, 11, 11, 12, 11, 12, 12, 13, 13, 13, 14, 10,
    10, 9,  9,  10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14, 10, 10, 9,  10, 10, 11, 11, 11, 12,
    12, 13, 13, 13, 13, 15, 15, 10, 10, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 13, 14, 14, 14, 10,
    11, 10, 10, 11, 11, 12, 12, 13, 13, 13, 13, 14, 13, 14, 13, 11, 11, 11, 10, 11, 12, 12, 12, 12,
    13, 14, 14, 14, 15, 15, 14, 10, 12, 11, 11, 11, 12, 12, 13, 14, 14, 14, 14, 14, 14, 13, 14, 11,
    12, 12, 12, 12, 12, 13, 13, 13, 13, 15, 14, 14, 14, 14, 16, 11, 14, 12, 12, 12, 13, 13, 14, 14,
    14, 16, 15, 15, 15, 17, 15, 11, 13, 13, 11, 12, 14, 14, 13, 14, 14, 15, 16, 15, 17, 15, 14, 11,
    9,  8,  8,  9,  9,  10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 8,
};
// Shared by tables 24 to 31. Large values are cheaper than in the group above: (15,15), the last
// entry, takes 4 bits here against 8 there, while (0,0) takes 4 bits against 1.
constexpr std::uint16_t kCodes24[] = {
    15,  13,  46,  80,  146, 262, 248, 434, 426, 669, 653, 649, 621, 517, 1032, 88,   14,  12,  21,
    38,  71,  130, 122, 216, 209, 198, 327, 345, 319, 297, 279, 42,  47,  22,   41,   74,  68,  128,
    120, 221, 207, 194, 182, 340, 315, 295, 541, 18,  81,  39,  75,  70,  134,  125,  116, 220, 204,
    190, 178, 325, 311, 293, 271, 16,  147, 72,  69,  135, 127, 118, 112, 210,  200,  188, 352, 323,
    306, 285, 540, 14,  263, 66,  129, 126, 119, 114, 214, 202, 192, 180, 341,  317,  301, 281, 262,
    12,  249, 123, 121, 117, 113, 215, 206, 195, 185, 347, 330, 308, 291, 272,  520,  10,  435, 115,
    111, 109, 211, 203, 196, 187, 353, 332, 313, 298, 283, 531, 381, 17,  427,  212,  208, 205, 201,
    193, 186, 177, 169, 320, 303, 286, 268, 514, 377, 16,  335, 199, 197, 191,  189,  181, 174, 333,
    321, 305, 289, 275, 521, 379, 371, 11,  668, 184, 183, 179, 175, 344, 331,  314,  304, 290, 277,
    530, 383, 373, 366, 10,  652, 346, 171, 168, 164, 318, 309, 299, 287, 276,  263,  513, 375, 368,
    362, 6,   648, 322, 316, 312, 307, 302, 292, 284, 269, 261, 512, 376, 370,  364,  359, 4,   620,
    300, 296, 294, 288, 282, 273, 266, 515, 380, 374, 369, 365, 361, 357, 2,    1033, 280, 278, 274,
    267, 264, 259, 382, 378, 372, 367, 363, 360, 358, 356, 0,   43,  20,  19,   17,   15,  13,  11,
    9,   7,   6,   4,   7,   5,   3,   1,   3,
};
constexpr std::uint8_t kLengths24[] = {
    4,  4,  6,  7,  8,  9,  9,  10, 10, 11, 11, 11, 11, 11, 12, 9,  4,  4,  5,  6,  7,  8,  8,  9,
    9,  9,  10, 10, 10, 10, 10, 8,  6,  5,  6,  7,  7,  8,  8,  9,  9,  9,  9,  10, 10, 10, 11, 7,
    7,  6,  7,  7,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 7,  8,  7,  7,  8,  8,  8,  8,  9,
    9,  9,  10, 10, 10, 10, 11, 7,  9,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 10, 7,
    9,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 10, 11, 7,  10, 8,  8,  8,  9,  9,  9,  9,
    10, 10, 10, 10, 10, 11, 11, 8,  10, 9,  9,  9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 8,
    10, 9,  9,  9,  9,  9,  9,  10, 10, 10, 10, 10, 11, 11, 11, 8,  11, 9,  9,  9,  9,  10, 10, 10,
    10, 10, 10, 11, 11, 11, 11, 8,  11, 10, 9,  9,  9,  10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 8,
    11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 8,  11, 10, 10, 10, 10, 10, 10, 10,
    11, 11, 11, 11, 11, 11, 11, 8,  12, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 8,
    8,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  4,
};
constexpr std::uint16_t kCodes32[] = {
    1, 5, 4, 5, 6, 5, 4, 4, 7, 3, 6, 0, 7, 2, 3, 1,
};
// Four zeros take a single bit. Index 5, binary 0101, has w and y set and is number 5 in 6 bits,
// 000101; its two sign bits are not part of the code.
constexpr std::uint8_t kLengths32[] = {
    1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6,
};
// The number is 15 minus the index in a fixed 4 bits, which is the index with its bits inverted:
// 0101 is sent as 1010.
constexpr std::uint16_t kCodes33[] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
};
constexpr std::uint8_t kLengths33[] = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
};

// Points at the constant arrays above and owns nothing. Both arrays hold size * size entries; a
// size of 0 comes with null pointers, so it has to be tested before indexing.
struct CodeTable {
  const std::uint16_t* codes;
  const std::uint8_t* lengths;
  int size;  // values per dimension; 0 for no code
};

constexpr CodeTable kNoCode = {nullptr, nullptr, 0};

// Maps a table number to its code. Numbers 0, 4 and 14 have none, and numbers outside 0 to 31 are
// answered the same way, so callers have one case to test: size 0. The reference stays valid,
// since the tables are static.
const CodeTable& CodeTableOf(int table) {
  static const CodeTable tables[] = {
      kNoCode,
      {kCodes1, kLengths1, 2},
      {kCodes2, kLengths2, 3},
      {kCodes3, kLengths3, 3},
      kNoCode,
      {kCodes5, kLengths5, 4},
      {kCodes6, kLengths6, 4},
      {kCodes7, kLengths7, 6},
      {kCodes8, kLengths8, 6},
      {kCodes9, kLengths9, 6},
      {kCodes10, kLengths10, 8},
      {kCodes11, kLengths11, 8},
      {kCodes12, kLengths12, 8},
      {kCodes13, kLengths13, 16},
      kNoCode,
      {kCodes15, kLengths15, 16},
  };
  static const CodeTable shared16 = {kCodes16, kLengths16, 16};
  static const CodeTable shared24 = {kCodes24, kLengths24, 16};
  if (table < 0 || table > 31) return kNoCode;
  // The groups must be sorted out before the array is indexed, because it ends at table 15.
  if (table >= 24) return shared24;
  if (table >= 16) return shared16;
  return tables[table];
}

// Bits of the escape field by table number: 0 below table 16 and at least 1 from there on, so
// linbits > 0 tells whether a table has escapes. Table 20 has 6 bits and reaches 15 + 63 = 78.
constexpr int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                              1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// A two-level lookup of a prefix code: the first kRootBits bits index the root; a root entry is a
// leaf (code length << 8 | value) or, with the top bit set, the offset and width of a second-level
// table indexed by the bits that follow.
constexpr int kRootBits = 8;
// Below this flag a pointer entry keeps the second-level width in bits 24 to 28 and the offset in
// the low 24 bits. A leaf never sets the flag, as its length of at most 19 sits just above the low
// 8 bits.
constexpr std::uint32_t kPointer = 0x80000000u;

// Root and second-level tables lie in one vector and refer to each other by offset, not by
// address, because the vector grows while it is built.
struct Lookup {
  std::vector<std::uint32_t> entries;
};

// Leaves hold the value as x << 4 | y for pair tables of `size` values per dimension (size 0: the
// value index itself, as for the count1 tables).
Lookup BuildLookup(const std::uint16_t* codes, const std::uint8_t* lengths, int count, int size) {
  // Splits the row-by-row index back into the pair: with size 6, index 8 is x = 1, y = 2, stored
  // as 0x12. The decoder can then take x and y apart with shifts instead of a division.
  const auto leafValue = [size](int value) {
    return size == 0 ? value : (value / size) << 4 | value % size;
  };
  Lookup lookup;
  // A pattern that matches no code would keep the entry 0, which decodes as zeros and uses no
  // bits.
  lookup.entries.assign(1u << kRootBits, 0);
  for (int root = 0; root < (1 << kRootBits); ++root) {
    int longest = 0;
    bool leaf = false;
    for (int value = 0; value < count; ++value) {
      const int length = lengths[value];
      if (length <= kRootBits) {
        // A short code fills every root entry that begins with it. In table 1 the pair (0,1), code
        // 001, fills entries 32 to 63 with 0x301: length 3, x = 0, y = 1.
        if ((root >> (kRootBits - length)) == codes[value]) {
          lookup.entries[root] = static_cast<std::uint32_t>(length << 8 | leafValue(value));
          leaf = true;
        }
      } else if ((codes[value] >> (length - kRootBits)) == root) {
        // The longest code behind these 8 bits decides how wide their second-level table must be,
        // so the entries can be filled only in another pass.
        longest = std::max(longest, length);
      }
    }
    // No code is the beginning of another, so a root entry is either a leaf or a pointer, never
    // both.
    if (leaf || longest == 0) continue;
    const int subBits = longest - kRootBits;
    const std::size_t offset = lookup.entries.size();
    // Appended behind what is already there. In table 7 the four 10-bit codes that start with
    // eight zeros need 2 more bits, so root entry 0 points to offset 256 with width 2 and reads
    // 0x82000100.
    lookup.entries.resize(offset + (std::size_t{1} << subBits), 0);
    lookup.entries[root] =
        kPointer | static_cast<std::uint32_t>(subBits) << 24 | static_cast<std::uint32_t>(offset);
    for (int value = 0; value < count; ++value) {
      const int length = lengths[value];
      if (length <= kRootBits || (codes[value] >> (length - kRootBits)) != root) continue;
      const int tail = codes[value] & ((1 << (length - kRootBits)) - 1);
      // A code shorter than the longest leaves bits that belong to what follows it, so it is
      // entered once for each value of those bits.
      const int spread = longest - length;
      // In table 8, root 0 has an 11-bit longest code and thus 8 entries. The 9-bit code 000000001
      // of (5,3) has tail 1 and spread 2 and fills entries 4 to 7; the 10-bit code of (4,5) fills
      // 2 and 3; the two 11-bit codes take 1 and 0.
      for (int fill = 0; fill < (1 << spread); ++fill) {
        lookup.entries[offset + static_cast<std::size_t>((tail << spread) | fill)] =
            static_cast<std::uint32_t>(length << 8 | leafValue(value));
      }
    }
  }
  return lookup;
}

// Holds one lookup per distinct code, so the sixteen tables from 16 up need just two. The entries
// for tables without a code stay empty and must not be indexed.
struct Lookups {
  Lookup pairs[16];  // by table 0 ... 15 (16 and 24 stand for their groups)
  Lookup shared16;
  Lookup shared24;
  Lookup quads[2];
};

Lookups BuildLookups() {
  Lookups lookups;
  for (int table = 1; table < 16; ++table) {
    const CodeTable& code = CodeTableOf(table);
    if (code.size == 0) continue;
    lookups.pairs[table] = BuildLookup(code.codes, code.lengths, code.size * code.size, code.size);
  }
  lookups.shared16 = BuildLookup(kCodes16, kLengths16, 256, 16);
  lookups.shared24 = BuildLookup(kCodes24, kLengths24, 256, 16);
  // Size 0 keeps the quad's index as the leaf value, whose four bits are then v, w, x and y from
  // the top.
  lookups.quads[0] = BuildLookup(kCodes32, kLengths32, 16, 0);
  lookups.quads[1] = BuildLookup(kCodes33, kLengths33, 16, 0);
  return lookups;
}

// Must stay defined before kPairTables, which takes addresses inside it: objects at namespace
// scope in one source file are initialized in the order of their definitions. Static initializers
// in other source files cannot count on either being ready.
const Lookups kLookups = BuildLookups();

// What decoding with one big-value table needs, gathered once.
struct PairTable {
  const Lookup* lookup = nullptr;  // null: no code, the pair is (0, 0)
  int size = 0;
  int linbits = 0;
};

// Resolves table numbers once, so that decoding needs neither the group tests nor the linbits
// array. Tables 16 to 23 end up with the same lookup and differing linbits. A table without a code
// keeps its null lookup, which the public decoders test for.
std::array<PairTable, 32> BuildPairTables() {
  std::array<PairTable, 32> tables{};
  for (int table = 0; table < 32; ++table) {
    const CodeTable& code = CodeTableOf(table);
    if (code.size == 0) continue;
    tables[table].lookup = table >= 24
                               ? &kLookups.shared24
                               : (table >= 16 ? &kLookups.shared16 : &kLookups.pairs[table]);
    tables[table].size = code.size;
    tables[table].linbits = kLinbits[table];
  }
  return tables;
}

const std::array<PairTable, 32> kPairTables = BuildPairTables();

// The pair's code (at most 19 bits), both linbits fields (at most 13 each) and both sign bits lie
// in one 57-bit window, so one look at the reservoir serves the whole pair. Returns the bits used.
template <bool kEscapes>
[[gnu::always_inline]] inline int DecodePairAt(const std::uint32_t* entries, int linbits,
                                               std::uint64_t window, int& x, int& y) {
  // The top 8 bits of the window pick the root entry. For table 1 and bits 0011, the entry is
  // 0x301: 3 bits used, x = 0, y = 1. The zero takes no sign bit, so the fourth bit is the sign of
  // y, giving (0,-1) and 4 bits used.
  std::uint32_t entry = entries[window >> (64 - kRootBits)];
  if ((entry & kPointer) != 0) {
    const int subBits = static_cast<int>((entry >> 24) & 0x1f);
    // The subBits bits right behind the root index the second level. Its leaves store the length
    // of the whole code, not of the tail, so the length can be taken from either kind of leaf in
    // the same way.
    entry = entries[(entry & 0xffffffu) +
                    ((window >> (64 - kRootBits - subBits)) & ((1u << subBits) - 1u))];
  }
  int used = static_cast<int>(entry >> 8);
  int vx = static_cast<int>((entry >> 4) & 15);
  int vy = static_cast<int>(entry & 15);
  // Tables with linbits have 16 values a dimension; 15 escapes to 15 + the linbits field.
  if (kEscapes && vx == 15) {
    // Needs linbits of at least 1, since a shift by 64 is undefined; this is why tables without
    // linbits use the other instantiation. The fields come as x escape, x sign, y escape, y sign.
    // In table 24 the bits 0011 0101 1 0000 0 give x = -(15 + 5) = -20 and y = 15, 14 bits in all.
    vx += static_cast<int>((window << used) >> (64 - linbits));
    used += linbits;
  }
  // The sign bit, read only for a value that is not 0, without a branch on the data.
  const int xSign = -static_cast<int>(((window << used) >> 63) & (vx != 0));
  used += vx != 0;
  // Negates when xSign is -1 and changes nothing when it is 0: 5 ^ -1 is -6, and -6 + 1 is -5.
  vx = (vx ^ xSign) - xSign;
  // Has to come after the sign of x was counted, because used now marks where the escape field of
  // y begins.
  if (kEscapes && vy == 15) {
    vy += static_cast<int>((window << used) >> (64 - linbits));
    used += linbits;
  }
  const int ySign = -static_cast<int>(((window << used) >> 63) & (vy != 0));
  used += vy != 0;
  vy = (vy ^ ySign) - ySign;
  x = vx;
  y = vy;
  return used;
}

// Decodes a run of pairs into 2 * pairs values, x before y. It runs for exactly that many pairs
// whatever the data holds, as nothing here looks for the end of the data; reads past the held
// bytes see zeros.
template <bool kEscapes>
void DecodePairsWith(const PairTable& table, BitReservoir& bits, int* out, int pairs) {
  const std::uint32_t* entries = table.lookup->entries.data();
  const int linbits = table.linbits;
  std::int64_t position = bits.BitPosition();
  for (int i = 0; i < pairs; ++i) {
    position += DecodePairAt<kEscapes>(entries, linbits, bits.Peek64At(position), out[2 * i],
                                       out[2 * i + 1]);
  }
  // The loop moved its own copy of the position, so without this the next read would start at the
  // first pair again.
  bits.SetBitPosition(position);
}

// Takes the escape path only for tables with linbits; with a width of 0 that path would shift by
// 64 for a value of 15, which table 13 and table 15 can yield.
void DecodeOnePair(const PairTable& table, BitReservoir& bits, int& x, int& y) {
  const std::uint64_t window = bits.Peek64();
  const int used =
      table.linbits > 0
          ? DecodePairAt<true>(table.lookup->entries.data(), table.linbits, window, x, y)
          : DecodePairAt<false>(table.lookup->entries.data(), 0, window, x, y);
  bits.SkipBits(used);
}

}  // namespace

// A table without a code gives (0,0) and leaves the bit position where it is, as does a number
// outside 0 to 31. The table must be checked first because DecodeOnePair follows the lookup
// pointer without a test.
void HuffmanTables::DecodePair(int table, BitReservoir& bits, int& x, int& y) {
  if (table < 0 || table > 31 || kPairTables[table].lookup == nullptr) {
    x = 0;
    y = 0;
    return;
  }
  DecodeOnePair(kPairTables[table], bits, x, y);
}

void HuffmanTables::DecodePairs(int table, BitReservoir& bits, int* out, int pairs) {
  if (table < 0 || table > 31 || kPairTables[table].lookup == nullptr) {
    // No bits are taken from the reservoir for these pairs, but the output is still filled, so the
    // caller gets 2 * pairs values in either case.
    std::fill(out, out + 2 * pairs, 0);
    return;
  }
  const PairTable& t = kPairTables[table];
  // Chosen once for the whole run, which keeps the escape tests out of the loop for tables that
  // have no linbits.
  if (t.linbits > 0) {
    DecodePairsWith<true>(t, bits, out, pairs);
  } else {
    DecodePairsWith<false>(t, bits, out, pairs);
  }
}

void HuffmanTables::DecodeQuad(int table, BitReservoir& bits, int values[4]) {
  bits.SkipBits(DecodeQuadFrom(table, bits.Peek64(), values));
}

// Works on a window the caller supplies and does not move a reservoir; the caller has to advance
// by the returned bits, as DecodeQuad does. Only the lowest bit of table counts, so 32 and 0 mean
// the same code, and 33 and 1 the other.
int HuffmanTables::DecodeQuadFrom(int table, std::uint64_t window, int values[4]) {
  // The code (at most 6 bits) and its up to four sign bits; the count1 tables fit their root
  // level.
  const std::uint32_t entry = kLookups.quads[table & 1].entries[window >> (64 - kRootBits)];
  int used = static_cast<int>(entry >> 8);
  const int value = static_cast<int>(entry & 0xff);
  for (int i = 0; i < 4; ++i) {
    // Values come out from the top bit down, and their signs follow the code in the same order,
    // one per nonzero value. With table 33 the bits 1010 1 0 decode to index 5, then to 0, -1, 0,
    // 1, using 6 bits.
    int v = (value >> (3 - i)) & 1;
    if (v != 0) {
      if (((window << used) >> 63) != 0) v = -v;
      ++used;
    }
    values[i] = v;
  }
  return used;
}

// Gives the code of one pair without escape fields or sign bits. In a table with linbits a value
// above 15 has to be asked for as 15, since x and y are limited by the table size; the rest
// belongs in a field of linbits bits. On false the outputs are left untouched.
bool HuffmanTables::Code(int table, int x, int y, std::uint32_t& code, int& length, int& linbits) {
  const CodeTable& codes = CodeTableOf(table);
  // The size test also covers table numbers outside 0 to 31, so kLinbits is not indexed with them
  // below.
  if (codes.size == 0 || x < 0 || y < 0 || x >= codes.size || y >= codes.size) return false;
  code = codes.codes[x * codes.size + y];
  length = codes.lengths[x * codes.size + y];
  linbits = kLinbits[table];
  return true;
}

// The index packs v, w, x and y as 0 or 1 from the highest bit down; signs are not included. As in
// decoding, the lowest bit of table picks the code.
bool HuffmanTables::QuadCode(int table, int vwxy, std::uint32_t& code, int& length) {
  if (vwxy < 0 || vwxy > 15) return false;
  code = (table & 1) != 0 ? kCodes33[vwxy] : kCodes32[vwxy];
  length = (table & 1) != 0 ? kLengths33[vwxy] : kLengths32[vwxy];
  return true;
}

}  // namespace corvane::audio::mp3
