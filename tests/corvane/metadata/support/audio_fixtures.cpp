/*
 * Builds audio files by running command-line encoders through the shell, and reads a tool's output
 * back through a pipe. The encoder helpers share one path: SourceWav writes the input into the
 * caller's folder, the encoder turns it into the named file, and that file's path is returned. A
 * failing tool is recorded as a non-fatal test failure, so the path comes back even when no file
 * was made.
 */
#include "audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace corvane::metadata::test {
namespace {

// Each call rewrites the same source.wav, so calls on one folder must not overlap.
std::string SourceWav(const std::string& folder) {
  const std::string wav = folder + "/source.wav";
  EXPECT_EQ(corvane::test::Run("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav) +
                               " synth 1 sine 440 sine 660 2>/dev/null"),
            0);
  return wav;
}

}  // namespace

std::string MakeFlacFile(const std::string& folder, const std::string& name,
                         const std::string& extraArguments) {
  const std::string path = folder + "/" + name;
  // extraArguments enter the command unquoted so that they can hold several options; a value with
  // spaces needs its own quotes.
  EXPECT_EQ(corvane::test::Run("flac -s -f " + extraArguments + " -o " + Quoted(path) + " " +
                               Quoted(SourceWav(folder))),
            0);
  return path;
}

std::string MakeOggFile(const std::string& folder, const std::string& name,
                        const std::string& extraArguments) {
  const std::string path = folder + "/" + name;
  EXPECT_EQ(corvane::test::Run("oggenc -Q " + extraArguments + " -o " + Quoted(path) + " " +
                               Quoted(SourceWav(folder))),
            0);
  return path;
}

std::string MakeMp4File(const std::string& folder, const std::string& name,
                        const std::string& extraArguments) {
  const std::string path = folder + "/" + name;
  EXPECT_EQ(corvane::test::Run("ffmpeg -v error -y -i " + Quoted(SourceWav(folder)) +
                               " -c:a aac -b:a 96k " + extraArguments + " " + Quoted(path)),
            0);
  return path;
}

std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  // pclose waits for the command and returns its wait status, not the bare exit code: exit code 1
  // arrives as 256.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

// Mapping only the audio streams keeps pictures out of the digest, so it can be compared before
// and after a tag write.
std::string DecodedAudioMd5(const std::string& path) {
  return Capture("ffmpeg -v error -i " + Quoted(path) + " -map 0:a -f md5 - 2>/dev/null");
}

}  // namespace corvane::metadata::test
