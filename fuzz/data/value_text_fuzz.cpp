// Value texts come from stored projects and from clients ("SetData" with a string): read any
// bytes as every text form, and check that what reads is written back in a form that reads again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvane/data/value_text.h"
#include "corvane/data/value_variant.h"

namespace {

enum class Mode : std::int32_t {};

template <typename T>
void ReadWriteRead(const std::string& text) {
  T value{};
  if (!corvane::data::ValueFromText(text, value)) return;
  T again{};
  if (!corvane::data::ValueFromText(corvane::data::ValueToText(value), again)) __builtin_trap();
  corvane::data::Variant variant(text);
  corvane::data::ValueFromVariant(variant, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadWriteRead<bool>(text);
  ReadWriteRead<int>(text);
  ReadWriteRead<unsigned>(text);
  ReadWriteRead<double>(text);
  ReadWriteRead<corvane::Color>(text);
  ReadWriteRead<Mode>(text);
  ReadWriteRead<std::pair<unsigned, bool>>(text);
  ReadWriteRead<std::vector<std::pair<double, double>>>(text);
  ReadWriteRead<std::vector<int>>(text);
  ReadWriteRead<std::vector<double>>(text);
  ReadWriteRead<std::vector<std::string>>(text);
  ReadWriteRead<std::vector<Mode>>(text);
  return 0;
}
