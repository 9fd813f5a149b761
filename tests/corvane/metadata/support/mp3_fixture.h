#pragma once
// A real MP3 file for the tests: half a second of a tone, made by sox and encoded by lame.

#include <gtest/gtest.h>

#include <string>

#include "audio_fixtures.h"
#include "support/temp_dir.h"

namespace corvane::metadata::test {

inline std::string MakeMp3File(const std::string& folder, const std::string& name) {
  const std::string wav = folder + "/source-" + name + ".wav";
  const std::string path = folder + "/" + name;
  EXPECT_EQ(
      corvane::test::Run("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) +
                         " synth 0.5 sine 440 && lame --quiet " + Quoted(wav) + " " + Quoted(path)),
      0);
  return path;
}

}  // namespace corvane::metadata::test
