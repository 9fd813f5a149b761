/*
 * Turns readable test text into byte vectors, pairing hexadecimal digits or copying characters
 * unchanged, and joins such vectors in order.
 */
#pragma once
// Golden vectors written as hexadecimal text: Hex("01 00 ff") is the bytes 01 00 FF.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "corvane/metadata/blobs/bytes.h"

namespace corvane::metadata::test {

inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // Other characters are skipped even between the two digits of a byte, so "0 1" also gives 01.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      // For "1f", high is 1 and digit 15, giving 16 + 15 = 31. An unpaired last digit is dropped.
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

inline Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace corvane::metadata::test
