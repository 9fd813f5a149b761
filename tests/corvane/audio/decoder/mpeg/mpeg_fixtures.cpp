/*
 * Makes the inputs of the MPEG audio tests and reads back facts to compare with. Audio goes from
 * sox through MakeWav to Lame, and the resulting path is decoded, probed or loaded as bytes; tags
 * and noise are built in memory and saved with WriteBytes. The external tools run as shell
 * commands with paths in single quotes, so names must not contain one. Failures surface
 * differently: MakeWav records a test failure, Lame returns an empty path and Ffprobe returns a
 * default result.
 */
#include "mpeg_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace corvane::audio::mp3::test {

std::string MakeWav(const corvane::test::TempDir& dir, const std::string& name, int rate,
                    int channels, double seconds) {
  const std::string path = dir / name;
  std::ostringstream command;
  // -D turns dithering off, so the same arguments give the same samples. In stereo each channel
  // gets its own tone, which makes swapped channels visible.
  command << "sox -D -n -r " << rate << " -c " << channels << " -b 16 '" << path << "' synth "
          << seconds << " sine 440 sine 1234 vol 0.5 2>/dev/null";
  // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
  // value. The path is returned even after a failure.
  EXPECT_EQ(corvane::test::Run(command.str()), 0) << command.str();
  return path;
}

std::string Lame(const corvane::test::TempDir& dir, const std::string& wav, const std::string& args,
                 const std::string& name) {
  const std::string path = dir / name;
  const std::string command = "lame --quiet " + args + " '" + wav + "' '" + path + "' 2>/dev/null";
  if (corvane::test::Run(command) != 0) return {};
  return path;
}

ProbeResult Ffprobe(const corvane::test::TempDir& dir, const std::string& path) {
  const std::string out = dir / "ffprobe.txt";
  // The first run counts the packets and gives the format; the second reads a single packet for
  // its byte position. The parentheses send both outputs to one file, and && makes either failure
  // count.
  const std::string command =
      "(ffprobe -v quiet -count_packets -select_streams a:0 "
      "-show_entries stream=nb_read_packets,sample_rate,channels -of default=nw=1 '" +
      path +
      "' && ffprobe -v quiet -select_streams a:0 -show_entries packet=pos -read_intervals '%+#1' "
      "-of default=nw=1 '" +
      path + "') > '" + out + "'";
  ProbeResult result;
  if (corvane::test::Run(command) != 0) return result;
  std::istringstream text(corvane::test::ReadFile(out));
  std::string line;
  while (std::getline(text, line)) {
    // Lines are recognised by key, so their order does not matter and unknown keys are ignored.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "nb_read_packets") result.frames = value;
    if (key == "pos") result.firstFrameOffset = std::atoll(line.c_str() + equals + 1);
    if (key == "sample_rate") result.sampleRate = value;
    if (key == "channels") result.channels = value;
  }
  return result;
}

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The standard fixes the output of mt19937 and no distribution is used, so a seed gives the same
// bytes on every platform.
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

namespace {

// Seven bits per byte keep the top bit clear, so a size can never look like a frame sync. 5024
// becomes 00 00 27 20 in hexadecimal; values of 2^28 or more would lose their upper bits.
void AppendSynchsafe(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>((value >> 21) & 0x7f));
  out.push_back(static_cast<std::uint8_t>((value >> 14) & 0x7f));
  out.push_back(static_cast<std::uint8_t>((value >> 7) & 0x7f));
  out.push_back(static_cast<std::uint8_t>(value & 0x7f));
}

}  // namespace

std::vector<std::uint8_t> MakeId3v2Tag(int version, std::size_t pictureBytes, bool footer) {
  // The picture is random bytes, full of what looks like frame syncs.
  std::vector<std::uint8_t> frame = {0x00, 'i', 'm', 'a', 'g',  'e',  '/',
                                     'j',  'p', 'e', 'g', 0x00, 0x03, 0x00};
  const auto picture = RandomBytes(pictureBytes, 99);
  frame.insert(frame.end(), picture.begin(), picture.end());

  std::vector<std::uint8_t> body = {'A', 'P', 'I', 'C'};
  const auto size = static_cast<std::uint32_t>(frame.size());
  // Version 4 stores frame sizes synchsafe, version 3 as plain big-endian. For a picture of 5000
  // bytes the size is 5014: 00 00 27 16 against 00 00 13 96.
  if (version == 4) {
    AppendSynchsafe(body, size);
  } else {
    for (int shift = 24; shift >= 0; shift -= 8)
      body.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  body.push_back(0);
  body.push_back(0);
  body.insert(body.end(), frame.begin(), frame.end());

  std::vector<std::uint8_t> tag = {'I', 'D',
                                   '3', static_cast<std::uint8_t>(version),
                                   0,   static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // The size in the tag header is synchsafe in both versions and excludes the header and footer of
  // ten bytes each: 5024 for that picture, in a tag of 5034 bytes, or 5044 with a footer.
  AppendSynchsafe(tag, static_cast<std::uint32_t>(body.size()));
  tag.insert(tag.end(), body.begin(), body.end());
  // The footer repeats the header with its identifier reversed, so a scanner has to skip ten bytes
  // more than the size says.
  if (footer) {
    const std::uint8_t foot[] = {'3', 'D', 'I', static_cast<std::uint8_t>(version), 0, 0x10};
    tag.insert(tag.end(), std::begin(foot), std::end(foot));
    AppendSynchsafe(tag, static_cast<std::uint32_t>(body.size()));
  }
  return tag;
}

}  // namespace corvane::audio::mp3::test
