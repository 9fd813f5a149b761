// The decode driver's contract, run from outside as the acceptance checks run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/temp_dir.h"

namespace corvane::audio {
namespace {

// One finished run of the tool. Standard error is kept as lines because the JSON summary is
// checked as the last line, whatever was printed before it.
struct Result {
  int status;
  std::string out;
  std::vector<std::string> errLines;
};

class DecodeDriver : public testing::Test {
 protected:
  // The arguments are appended unchanged, so callers put the quotes around paths themselves. Only
  // the tool's own path is quoted here.
  Result Decode(const std::string& arguments) {
    const test::CommandRun run =
        test::RunCommand(dir, test::Quoted(CORVANE_DECODE_TOOL) + " " + arguments);
    return {run.status, run.out, run.ErrLines()};
  }

  // A sox file and its samples as raw bytes in its own encoding.
  std::string Make(const std::string& name, const std::string& format, std::string& raw) {
    // The first sox run writes 0.1 s of sound, so the frame count follows from the rate: 4410 at
    // 44100, 2205 at 22050. The second converts that file to headerless samples, which lets tests
    // compute expected values without parsing WAV. A failure is only an EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    const std::string wav = dir / name;
    EXPECT_EQ(
        test::Run("sox -n " + format + " '" + wav + "' synth 0.1 whitenoise sine 500 && sox '" +
                  wav + "' -t raw '" + wav + ".raw'"),
        0);
    raw = test::ReadFile(wav + ".raw");
    return wav;
  }

  test::TempDir dir;
};

std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  // memcpy avoids reading floats through a possibly misaligned char pointer, and the guard keeps a
  // null data pointer of an empty vector out of it. Trailing bytes that do not fill a float are
  // dropped by the division above.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

TEST_F(DecodeDriver, WritesInterleavedStereoFloatsAndOneJsonLine) {
  std::string raw;
  const std::string wav = Make("stereo.wav", "-r 44100 -b 16 -c 2", raw);
  const Result r = Decode("'" + wav + "'");
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.errLines.empty());
  // The expected bit_rate is rate times bits per sample, 44100 * 16 = 705600, without the channel
  // count.
  EXPECT_EQ(r.errLines.back(),
            "{\"valid\": true, \"frames\": 4410, \"rate\": 44100, \"channels\": 2, "
            "\"bits_per_sample\": 16, \"bit_rate\": 705600, \"read_failures\": 0}");
  ASSERT_EQ(raw.size(), 4410u * 4);
  std::vector<float> expected;
  for (std::size_t k = 0; k < raw.size(); k += 2) {
    // Samples are little-endian, low byte first. Going through uint8_t stops a negative char from
    // spreading its sign into the high byte. Bytes 0x00 0x80 give 0x8000, which is -32768 as
    // int16_t and so -1.0.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[k]) |
                                             static_cast<std::uint8_t>(raw[k + 1]) << 8);
    expected.push_back(v / 32768.0f);
  }
  EXPECT_EQ(Floats(r.out), expected);
}

TEST_F(DecodeDriver, StartFramesAndBlockSelectTheRangeAndMonoGivesTwoEqualChannels) {
  std::string raw;
  const std::string wav = Make("mono.wav", "-r 22050 -b 8 -e unsigned-integer -c 1", raw);
  ASSERT_EQ(raw.size(), 2205u);
  // The start and frames columns are the range the output must cover, also where the arguments
  // leave one of them out.
  struct Case {
    const char* arguments;
    std::size_t start, frames;
  };
  // Without --frames the output runs to the end of the file: 2205 - 2200 = 5 frames, and none from
  // 2205 on. Block sizes that do not divide the range must not change the result.
  const Case cases[] = {
      {"--start 100 --frames 50 --block 7", 100, 50},
      {"--block 1 --frames 3", 0, 3},
      {"--start 2200", 2200, 5},
      {"--start 2205", 2205, 0},
      {"--start 2000 --frames 1000 --block 333", 2000, 1000},  // past the end: silence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Decode(std::string(c.arguments) + " '" + wav + "'");
    ASSERT_EQ(r.status, 0);
    // The summary describes the file, not the selected range, so it is the same in each case and
    // still says one channel although two are written.
    EXPECT_EQ(r.errLines.back(),
              "{\"valid\": true, \"frames\": 2205, \"rate\": 22050, \"channels\": 1, "
              "\"bits_per_sample\": 8, \"bit_rate\": 176400, \"read_failures\": 0}");
    const std::vector<float> out = Floats(r.out);
    ASSERT_EQ(out.size(), c.frames * 2);
    for (std::size_t k = 0; k < c.frames; ++k) {
      const std::size_t frame = c.start + k;
      // Unsigned 8-bit samples are centred on 128 and divided by 127, so 255 gives 1.0 and 0 gives
      // slightly less than -1. In the last case frames from k = 205 on lie beyond the file and
      // must be zero.
      const float expected =
          frame < raw.size() ? (static_cast<std::uint8_t>(raw[frame]) - 128) / 127.0f : 0.0f;
      ASSERT_EQ(out[2 * k], expected) << k;
      ASSERT_EQ(out[2 * k + 1], expected) << k;
    }
  }
}

TEST_F(DecodeDriver, InvalidFilesExitWithTwo) {
  const std::string missing = dir / "missing.wav";
  Result r = Decode("'" + missing + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  // A file that cannot be opened gives this single message and no JSON line, unlike the two files
  // below, which open but are not valid.
  EXPECT_EQ(r.errLines, std::vector<std::string>{"corvane-decode: cannot open '" + missing +
                                                 "': No such file or directory"});

  std::string raw;
  const std::string fast = Make("fast.wav", "-r 96001 -b 16 -c 2", raw);
  r = Decode("'" + fast + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  // Header values are still reported for a refused file. With 96001 frames a second, 0.1 s holds
  // 9600 whole frames.
  EXPECT_EQ(r.errLines.back(),
            "{\"valid\": false, \"frames\": 9600, \"rate\": 96001, \"channels\": 2, "
            "\"bits_per_sample\": 16, \"bit_rate\": 1536016, \"read_failures\": 0}");

  const std::string noise = dir / "noise.xyz";
  test::WriteFile(noise, std::string(1000, 'x'));
  r = Decode("'" + noise + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errLines.back(),
            "{\"valid\": false, \"frames\": 0, \"rate\": 0, \"channels\": 0, "
            "\"bits_per_sample\": 0, \"bit_rate\": 0, \"read_failures\": 0}");
}

// Frame indices near the largest signed 64-bit one, in every format.
TEST_F(DecodeDriver, StartsNearTheLastFrameIndexNeitherOverflowNorCrash) {
  std::string raw;
  const std::string wav = Make("a.wav", "-r 44100 -b 16 -c 2", raw);
  // Changing into the folder first makes each encoder put its file beside a.wav; flac and oggenc
  // derive the output name themselves.
  ASSERT_EQ(test::Run("cd '" + dir.str() + "' && flac -s a.wav && lame --quiet a.wav a.mp3 && " +
                      "oggenc -Q a.wav"),
            0);
  struct Case {
    const char* arguments;
    // A status of -1 means that the result depends on the format and is worked out in the loop.
    int status;
    std::size_t frames;
    const char* line;  // the only line on standard error, or null for the JSON line
  };
  // The limit is 2^63 - 1. A start of ...800 plus 7 frames ends exactly on it and is accepted,
  // while 100 frames pass it and are refused before any output. A start of 2^63 does not fit the
  // type at all, so it gets the usage line instead of the sum message.
  const Case cases[] = {
      {"--start 9223372036854775807", 0, 0, nullptr},
      {"--start 9223372036854775806 --frames 1", -1, 1, nullptr},
      {"--start 9223372036854775800 --frames 7 --block 2", -1, 7, nullptr},
      {"--start 9223372036854775800 --frames 100", 1, 0,
       "corvane-decode: --start 9223372036854775800 plus --frames 100 is more than "
       "9223372036854775807"},
      {"--start 9223372036854775807 --frames 1", 1, 0,
       "corvane-decode: --start 9223372036854775807 plus --frames 1 is more than "
       "9223372036854775807"},
      {"--start 9223372036854775808", 1, 0,
       "usage: corvane-decode [--start FRAME] [--frames N] [--block FRAMES] FILE"},
  };
  for (const char* file : {"a.wav", "a.flac", "a.mp3", "a.ogg"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + " " + c.arguments);
      const Result r = Decode(std::string(c.arguments) + " '" + (dir / file) + "'");
      // Reads past the end: the WAV reader gives silence, the others fail the Read.
      const int status = c.status >= 0 ? c.status : std::string(file) == "a.wav" ? 0 : 3;
      EXPECT_EQ(r.status, status);
      const std::vector<float> out = Floats(r.out);
      // A failed read still yields its frames: with status 3 the output has the full length and is
      // all zeros.
      EXPECT_EQ(out.size(), 2 * c.frames);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
      if (c.line != nullptr) {
        EXPECT_EQ(r.errLines, std::vector<std::string>{c.line});
      } else {
        ASSERT_FALSE(r.errLines.empty());
        // rfind with position 0 tests for a prefix. The rest of the line differs between formats.
        EXPECT_EQ(r.errLines.back().rfind("{\"valid\": true", 0), 0u) << r.errLines.back();
      }
    }
  }
}

TEST_F(DecodeDriver, SamplesThatCannotBeWrittenAreOneErrorLine) {
  std::string raw;
  const std::string wav = Make("a.wav", "-r 44100 -b 16 -c 2", raw);
  const test::CommandRun run = test::RunCommand(
      dir, test::Quoted(CORVANE_DECODE_TOOL) + " " + test::Quoted(wav), "/dev/full");
  EXPECT_EQ(run.status, 1);
  // Comparing the whole of standard error also shows that no JSON line follows the write error.
  EXPECT_EQ(run.err,
            "corvane-decode: cannot write the samples to standard output: No space left on "
            "device\n");
}

TEST_F(DecodeDriver, BadArgumentsAreRefused) {
  std::string raw;
  const std::string wav = Make("a.wav", "-r 8000 -b 16 -c 1", raw);
  // Most cases name a valid file, so only the options can be the reason for the refusal. Two
  // numbers sit just past a power of two or on one: 16777217 is 2^24 + 1, and 9223372036854775808
  // is 2^63. The bare literals are wrapped in std::string so that the list has one element type.
  for (const std::string& arguments :
       {std::string(""), "--block 0 '" + wav + "'", "--start -1 '" + wav + "'",
        "--frames x '" + wav + "'", std::string("--start"), "'" + wav + "' '" + wav + "'",
        "--bogus '" + wav + "'", "--block 16777217 '" + wav + "'",
        "--frames 9223372036854775808 '" + wav + "'"}) {
    SCOPED_TRACE(arguments);
    const Result r = Decode(arguments);
    // Wrong usage ends with 1, which keeps it apart from the 2 of an invalid file.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.errLines, std::vector<std::string>{
                              "usage: corvane-decode [--start FRAME] [--frames N] [--block "
                              "FRAMES] FILE"});
  }
}

}  // namespace
}  // namespace corvane::audio
