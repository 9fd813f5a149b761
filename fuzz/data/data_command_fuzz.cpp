// Command texts come from clients of the data server and from the interface: parse any bytes,
// then write, re-parse and read every parameter as a variant.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/data/data_command.h"
#include "corvane/data/json_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const corvane::data::DataCommand command(text);
  const std::string written = command.ToJson();
  if (!command.IsValid()) return 0;
  const corvane::data::DataCommand again(written);
  if (!again.IsValid() || again.ToJson() != written) __builtin_trap();
  for (const auto& member : command.GetParameters().GetObject()) {
    corvane::data::SmallJsonDocument scratch;
    const corvane::data::Variant variant = corvane::data::JsonToVariant(member.value);
    const rapidjson::Value back = corvane::data::VariantToJson(variant, scratch.GetAllocator());
    (void)back;
  }
  return 0;
}
