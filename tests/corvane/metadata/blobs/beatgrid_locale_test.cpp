// Beatgrid texts under a comma-decimal locale that a host may set: the same bytes as in the C
// locale.

#include <gtest/gtest.h>

#include <string>

#include "corvane/metadata/blobs/beatgrid.h"
#include "support/comma_locale.h"

namespace corvane::metadata {
namespace {

// A host may set a comma-decimal locale for C and C++ alike; tag texts must not notice.
using CommaLocale = corvane::test::CommaLocale;

TEST_F(CommaLocale, BeatgridTextIsTheSameBytes) {
  Beatgrid beatgrid;
  beatgrid.markers = {{0.5f, 16}};
  beatgrid.terminalPosition = 8.5f;
  beatgrid.terminalBpm = 120.0f;
  const std::string text = SerializeBeatgridText(beatgrid);
  EXPECT_EQ(text, "000000010000000000000002(0.500000,16)(8.500000,120.000000)");
  EXPECT_EQ(DeserializeBeatgridText(text), beatgrid);
}

}  // namespace
}  // namespace corvane::metadata
