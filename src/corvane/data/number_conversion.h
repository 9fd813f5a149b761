#pragma once
// Doubles to 32-bit integers as the variant conversions of data values define them, computed with
// explicit range checks (a plain cast of an out-of-range double is undefined behaviour).

namespace corvane::data {

// Truncated toward zero; a double outside the int range, and NaN, give -2147483648.
int TruncateToInt(double value);

// Truncated toward zero and reduced to the low 32 bits of the two's-complement integer
// (-1.5 gives 4294967295); NaN and infinities give 0.
unsigned TruncateToUnsigned(double value);

}  // namespace corvane::data
