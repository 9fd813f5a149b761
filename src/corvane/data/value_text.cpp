#include "corvane/data/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

namespace corvane::data {
namespace {

template <typename T>
std::string NumberText(T value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(10) << value;
  if (stream.fail()) return kCannotSerialize;
  return stream.str();
}

template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  T value{};
  stream >> value;
  if (stream.fail()) return false;
  out = value;
  return true;
}

// Fixed notation with ten decimals, as the stream writes it (exact, ties to even), without a
// stream: the region and slicer lists hold thousands of numbers. Numbers below about 9e8 are
// rounded exactly in 128-bit integers; the others go through the library's exact formatter.
std::string DoubleText(double value) {
  if (std::isfinite(value) && std::fabs(value) < 9.0e8) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    // |value| = mantissa * 2^-shift exactly.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    std::uint64_t scaled = 0;
    if (shift > 0 && shift < 120) {
      constexpr unsigned __int128 kTen10 = 10000000000ull;
      const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kTen10;
      const unsigned __int128 one = 1;
      const unsigned __int128 rest = product & ((one << shift) - 1);
      const unsigned __int128 half = one << (shift - 1);
      scaled = static_cast<std::uint64_t>(product >> shift);
      if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    } else if (shift <= 0) {
      scaled = 0;  // not reached below 9e8
    }
    if (shift > 0) {
      char buffer[40];
      char* end = buffer;
      if (std::signbit(value)) *end++ = '-';
      end = std::to_chars(end, buffer + sizeof buffer, scaled / 10000000000ull).ptr;
      *end++ = '.';
      std::uint64_t decimals = scaled % 10000000000ull;
      for (int i = 9; i >= 0; --i) {
        end[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
      }
      return std::string(buffer, end + 10);
    }
  }
  char buffer[400];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
  if (result.ec != std::errc()) return NumberText(value);
  return std::string(buffer, result.ptr);
}

// The stream's reading of a double: blanks skipped, an optional sign, then the longest number;
// a text that starts with no digit or point, or a number beyond the double range, fails.
bool ReadDouble(std::string_view text, double& out) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
    return false;
  }
  double value = 0.0;
  const std::from_chars_result result =
      std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc()) return false;
  out = negative ? -value : value;
  return true;
}

}  // namespace

std::string ValueToText(bool value) { return NumberText(value); }
std::string ValueToText(int value) { return NumberText(value); }
std::string ValueToText(unsigned value) { return NumberText(value); }
std::string ValueToText(double value) { return DoubleText(value); }
std::string ValueToText(const Color& value) { return value.ToHexString(); }

bool ValueFromText(std::string_view text, bool& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, int& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, unsigned& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, double& out) { return ReadDouble(text, out); }

bool ValueFromText(std::string_view text, Color& out) {
  out = Color(std::string(text));
  return true;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', start)) {
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string JoinList(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ',';
    joined += texts[i];
  }
  return joined;
}

}  // namespace corvane::data
