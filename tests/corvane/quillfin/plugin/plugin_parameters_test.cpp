// The host-automatable parameters as a VST2 host reads them from the built CorvaneTrove.so: names,
// labels, the texts and values of the defaults, and the vendor request 'PIds'.
#include <gtest/gtest.h>
#include <pluginterfaces/fst/aeffectx.h>

#include <string>
#include <vector>

#include "corvane/quillfin/parameters/golden_parameters.h"
#include "support/vst2_host.h"

namespace corvane::test {
namespace {

constexpr std::uint32_t kParameterIds = 0x50496473;  // 'PIds'

std::string ParameterText(Vst2Plugin& plugin, int opcode, int index) {
  char text[256] = {};
  plugin.Dispatch(opcode, index, 0, text);
  return text;
}

TEST(PluginParameters, TheHostReadsTheDefinedList) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  const std::vector<GoldenParameter> golden = GoldenParameters();
  ASSERT_EQ(plugin->Effect().numParams, static_cast<int>(golden.size()));
  for (const GoldenParameter& row : golden) {
    const int index = row.row - 1;
    SCOPED_TRACE("index " + std::to_string(index) + " " + row.id);
    EXPECT_EQ(ParameterText(*plugin, effGetParamName, index), row.name);
    EXPECT_EQ(ParameterText(*plugin, effGetParamLabel, index), row.label);
    // The detune has the framework's own text: its whole number.
    EXPECT_EQ(ParameterText(*plugin, effGetParamDisplay, index),
              row.defaultText.empty() ? "0" : row.defaultText);
    EXPECT_FLOAT_EQ(plugin->Effect().getParameter(&plugin->Effect(), index),
                    (row.defaultValue - row.min) / (row.max - row.min));
  }
}

TEST(PluginParameters, VendorRequestListsEveryParameterInHostOrder) {
  auto plugin = Vst2Plugin::Load(BuiltPluginPath());
  ASSERT_NE(plugin, nullptr);
  const std::optional<std::string> answer = plugin->Vendor(kParameterIds, nullptr);
  ASSERT_TRUE(answer.has_value());
  ExpectParameterListJson(*answer);
}

}  // namespace
}  // namespace corvane::test
