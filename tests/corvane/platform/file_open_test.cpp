/*
 * Checks that a UTF-8 path opens for byte-exact reading and that missing, malformed or forbidden
 * paths give a null handle, with errno cleared beforehand wherever its value is checked.
 */
#include "corvane/platform/file_open.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cerrno>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::platform {
namespace {

// Reads the whole file through the handle.
std::string ReadAll(std::FILE* file) {
  std::string bytes;
  // Smaller than the test's 10 bytes, so the loop must join reads of 7 and 3 before a read of 0
  // ends it.
  char block[7];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  return bytes;
}

TEST(OpenFileForReading, OpensANonAsciiPathForBinaryReading) {
  test::TempDir dir;
  const std::string folder = dir / "Mus\xC3\xAFk \xE9\x9F\xB3\xE6\xA5\xBD";  // "Musïk 音楽"
  const std::string path = folder +
                           "/tr\xC3\xA4"
                           "ck \xF0\x9F\x8E\xB5.wav";   // "träck 🎵.wav"
  // The explicit length keeps the NUL and what follows it; without it the string would end after
  // "RIFF".
  const std::string bytes("RIFF\0\r\n\x1A\xFF\r", 10);  // bytes a text mode would change
  test::WriteFile(path, bytes);
  const UniqueFile file(OpenFileForReading(path));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file.get()), bytes);
}

TEST(OpenFileForReading, MissingOrUnusablePathsGiveNoHandle) {
  test::TempDir dir;
  errno = 0;
  EXPECT_EQ(OpenFileForReading(dir / "missing.wav"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenFileForReading(""), nullptr);
  EXPECT_EQ(OpenFileForReading(std::string("a\0b", 3)), nullptr);
}

TEST(OpenFileForReading, AFileTheUserMayNotReadGivesNoHandle) {
  test::TempDir dir;
  const std::string path = dir / "secret.wav";
  test::WriteFile(path, "RIFF");
  test::GiveToNobody(dir.str());
  boost::filesystem::permissions(path, boost::filesystem::owner_write);
  // The closure's result comes back as the status: 1 if the file opened, 2 if errno was not
  // EACCES.
  const int status = test::RunUnprivileged([&] {
    errno = 0;
    std::FILE* file = OpenFileForReading(path);
    if (file != nullptr) {
      std::fclose(file);
      return 1;
    }
    return errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane::platform
