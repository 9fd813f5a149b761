/*
 * Runs sox and the Python model as shell commands and turns their output files into vectors. The
 * model reads the same raw file that ReadRaw loads, so both sides of a comparison start from
 * identical samples. A failed command is recorded as a test failure, but the function still
 * returns what it could read.
 */
#include "raw_audio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>

#include "support/temp_dir.h"

namespace corvane::analysis::test_audio {

Audio MakeWithSox(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                  const std::string& soxInput, const std::string& effects) {
  // The -R option makes sox repeat the same random numbers, so noise signals are equal on every
  // run. The input and effects stay unquoted for the shell to split into arguments; the path is
  // quoted and must hold no single quote.
  const std::string command = "sox -R -r " + std::to_string(rate) + " -c " +
                              std::to_string(channels) + " " + soxInput + " -t f32 '" + path +
                              "' " + effects;
  EXPECT_EQ(test::Run(command), 0) << command;
  return ReadRaw(path, channels);
}

Audio ReadRaw(const std::string& path, std::uint32_t channels) {
  Audio audio;
  audio.channelCount = channels;
  audio.channels.resize(channels);
  std::ifstream in(path, std::ios::binary);
  std::vector<float> interleaved;
  float sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) interleaved.push_back(sample);
  // An incomplete last frame is dropped: 7 samples in 2 channels give 3 frames. The channel count
  // is the step, so it must be at least 1.
  for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
    for (std::uint32_t c = 0; c < channels; ++c) audio.channels[c].push_back(interleaved[i + c]);
  }
  return audio;
}

std::vector<std::vector<double>> Reference(const std::string& mode, const std::string& raw,
                                           std::uint32_t channels, double rate,
                                           std::uint64_t size) {
  const std::string output = raw + "." + mode + ".txt";
  std::ostringstream command;
  // Keeps the numbers plain whatever the global locale: 44100 must not become "44,100" on the
  // command line.
  command.imbue(std::locale::classic());
  command << "/usr/bin/python3 " << CORVANE_BAND_REFERENCE << " " << mode << " '" << raw << "' "
          << channels << " " << rate << " " << size << " > '" << output << "'";
  EXPECT_EQ(test::Run(command.str()), 0) << command.str();
  std::vector<std::vector<double>> rows;
  std::istringstream lines(test::ReadFile(output));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::vector<double> row;
    // Stops at the first field that is no number; an empty line still adds an empty row.
    for (double value; fields >> value;) row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace corvane::analysis::test_audio
