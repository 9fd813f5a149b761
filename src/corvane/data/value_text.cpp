#include "corvane/data/value_text.h"

#include <iomanip>
#include <locale>
#include <sstream>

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

}  // namespace

std::string ValueToText(bool value) { return NumberText(value); }
std::string ValueToText(int value) { return NumberText(value); }
std::string ValueToText(unsigned value) { return NumberText(value); }
std::string ValueToText(double value) { return NumberText(value); }
std::string ValueToText(const Color& value) { return value.ToHexString(); }

bool ValueFromText(std::string_view text, bool& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, int& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, unsigned& out) { return ReadNumber(text, out); }
bool ValueFromText(std::string_view text, double& out) { return ReadNumber(text, out); }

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
