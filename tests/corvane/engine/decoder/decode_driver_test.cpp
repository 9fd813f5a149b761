// The decode driver opens the extensions without an own decoder through the framework's readers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::quillfin::engine {
namespace {

TEST(DecodeDriverFormats, AnAiffFileDecodesThroughTheFrameworkReaderLikeSox) {
  test::TempDir dir;
  const std::string aiff = dir / "tone.aiff";
  ASSERT_EQ(test::Run("sox -n -r 48000 -b 24 -c 2 '" + aiff + "' synth 0.1 sine 440 sine 660"), 0);
  ASSERT_EQ(test::Run("sox '" + aiff + "' -t f32 '" + dir / "sox.f32" + "'"), 0);
  // The figures follow from the sox call: 0.1 s at 48000 Hz is 4800 frames, and the bit rate is 24
  // * 48000 = 1152000, with the channel count left out.
  const test::CommandRun run =
      test::RunCommand(dir, test::Quoted(CORVANE_DECODE_TOOL) + " " + test::Quoted(aiff));
  ASSERT_EQ(run.status, 0);
  const std::string& err = run.err;
  EXPECT_NE(err.find("{\"valid\": true, \"frames\": 4800, \"rate\": 48000, \"channels\": 2, "
                     "\"bits_per_sample\": 24, \"bit_rate\": 1152000, \"read_failures\": 0}"),
            std::string::npos)
      << err;
  const std::vector<float> got = run.OutFloats();
  const std::vector<float> want = test::Floats(test::ReadFile(dir / "sox.f32"));
  // The sizes must agree before the loop, which indexes both vectors by the length of the first.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-7) << i;
}

TEST(DecodeDriverFormats, AWmaFileIsNotValid) {
  test::TempDir dir;
  test::WriteFile(dir / "song.wma", std::string(4000, '\x30'));
  // The result has to be exactly 2, so a tool that fails in another way does not pass. Its output
  // is thrown away because only the status counts here.
  EXPECT_EQ(test::Run(std::string("'") + CORVANE_DECODE_TOOL + "' '" + dir / "song.wma" +
                      "' > /dev/null 2>&1"),
            2);
}

}  // namespace
}  // namespace corvane::quillfin::engine
