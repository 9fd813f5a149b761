// The overview file beside a sidecar, and the guards that protect the user's files: a sidecar that
// does not parse is never replaced, and a save that fails (a full disk, here a file-size limit)
// leaves the old sidecar and overview file whole, with no temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <vector>

#include "corvane/metadata/blobs/overview.h"
#include "corvane/metadata/files/safe_file_save.h"
#include "corvane/metadata/files/temporary_copy.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "markers_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace corvane::metadata {
namespace {

namespace fs = boost::filesystem;
using corvane::test::LogCapture;
using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;
using test::FolderEntries;

// Column bytes are i * 7 + 1 cut to eight bits: 1, 8, 15 and so on to 253, then 4. As 7 and 256
// share no factor, the pattern repeats only after 256 bytes, so a blob shifted by a few bytes or
// cut short would not compare equal.
Overview FinalisedOverview() {
  Bytes columns(Overview::kByteCount);
  for (std::size_t i = 0; i < columns.size(); ++i)
    columns[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return Overview(columns.data(), columns.size());
}

// Built from iterators, so zero bytes inside the blob are kept and the result can be compared with
// what ReadFile returns.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs body in a child process that may write files of at most limit bytes, as a full disk would
// allow; the child's exit status is body's result.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  // The limit is set in a child so that the rest of the test run keeps its own. Expectations
  // failing and logs captured in the child do not reach the parent, so body must turn its findings
  // into the exit status.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing
    const rlimit small{limit, limit};
    // 99 tells a limit that could not be set from the 0 or 1 the bodies return. _exit runs no
    // destructors, so the child does not tear down the TempDir it inherited through fork.
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  // A failed fork, a failed wait or a child killed by a signal has no exit status; -1 then fails
  // the callers, which expect 0.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Members are initialised in the order they are declared and each path is built from an earlier
// one, so dir has to stay first.
class SidecarFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string folder = dir / "Metadata";
  std::string path = folder + "/a.mp3.xml";
  std::string overviewPath = folder + "/a.mp3.ovb";
};

// Only the last extension is exchanged, so the track's own stays: a.mp3.xml gives a.mp3.ovb. A
// name without an extension gets one appended, and both kinds of path separator are passed through
// unchanged.
TEST(OverviewPath, SitsBesideTheSidecar) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\_Corvane_\\Metadata\\Crate\\a.mp3.xml", "C:\\_Corvane_\\Metadata\\Crate\\a.mp3.ovb"},
      {"/home/u/Music/_Corvane_/Metadata/x/a.mp3.xml",
       "/home/u/Music/_Corvane_/Metadata/x/a.mp3.ovb"},
      {"C:/Crate\\b.flac.xml", "C:/Crate\\b.flac.ovb"},
      {"d/track.xml", "d/track.ovb"},
      {"a.xml", "a.ovb"},
      {"noextension", "noextension.ovb"},
  };
  for (const auto& [sidecar, overview] : cases)
    EXPECT_EQ(XmlFile::GetOverviewPath(sidecar), overview) << sidecar;
}

TEST_F(SidecarFilesTest, OverviewFileHoldsTheBlobAndReadsBack) {
  MetadataValues values;
  values.overview = FinalisedOverview();
  ASSERT_TRUE(XmlFile(path).Write(values));
  const std::string bytes = ReadFile(overviewPath);
  // Two version bytes and 3840 bytes of columns make 3842. The version is stored in front of what
  // WriteBlob returns, which is why the comparison below skips two bytes.
  ASSERT_EQ(bytes.size(), 3842u);
  EXPECT_EQ(bytes.substr(0, 2), "\x01\x05");
  EXPECT_EQ(bytes.substr(2), AsText(FinalisedOverview().WriteBlob(ByteSpan())));
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"a.mp3.ovb", "a.mp3.xml"}));

  MetadataValues read;
  ASSERT_TRUE(XmlFile(path).Read(read));
  ASSERT_TRUE(read.overview.IsSet());
  EXPECT_TRUE(read.overview.Value().IsFinalised());
  EXPECT_EQ(read.overview.Value(), FinalisedOverview());
}

TEST_F(SidecarFilesTest, OverviewFileReadingRules) {
  const std::string full = AsText(SerializeOverviewBlob(FinalisedOverview()));
  struct Case {
    const char* name;
    std::function<void()> make;
    bool present;
    std::vector<std::string> warnings;
  };
  // The cases share one overview path, and each make sets up the file it needs. Cut to 3841 bytes,
  // the file has 3839 left after the version, the number in the warning. An empty file fails at
  // the version check, before any length is looked at, while a missing file is normal and brings
  // no warning.
  const std::vector<Case> cases = {
      {"whole", [&] { WriteFile(overviewPath, full); }, true, {}},
      {"bytes after the columns are ignored",
       [&] { WriteFile(overviewPath, full + "xyz"); },
       true,
       {}},
      {"missing", [&] { fs::remove(overviewPath); }, false, {}},
      {"one byte short",
       [&] { WriteFile(overviewPath, full.substr(0, 3841)); },
       false,
       {"Failed to read the full overview data from file, read 3839 bytes. Aborting overview "
        "read"}},
      {"another version",
       [&] { WriteFile(overviewPath, "\x01\x06" + full.substr(2)); },
       false,
       {"Overview contains unknown version number, could not be read."}},
      {"empty",
       [&] { WriteFile(overviewPath, ""); },
       false,
       {"Overview contains unknown version number, could not be read."}},
  };
  WriteFile(path, "<TessikMetadata/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    LogCapture capture;
    MetadataValues values;
    values.overview = FinalisedOverview();  // replaced by what the file gives
    // The read succeeds in every case: an overview that cannot be used costs only the overview,
    // not the sidecar's other fields.
    ASSERT_TRUE(XmlFile(path).Read(values));
    EXPECT_EQ(values.overview.IsSet(), c.present);
    if (!c.present) {
      // The value set beforehand must be gone too, so a track never shows an overview its file did
      // not supply.
      EXPECT_FALSE(values.overview.Value().IsFinalised());
    }
    EXPECT_EQ(capture.Texts(google::GLOG_WARNING, "Metadata"), c.warnings);
  }
}

// The two files are saved independently, so a false result does not mean that nothing was written:
// the BPM is in the sidecar although the overview was refused.
TEST_F(SidecarFilesTest, AnUnfinishedOverviewIsNotWrittenButTheSidecarIs) {
  MetadataValues values;
  values.bpm = 120.0;
  values.overview = Overview();
  LogCapture capture;
  EXPECT_FALSE(XmlFile(path).Write(values));
  EXPECT_EQ(
      capture.Texts(google::GLOG_WARNING, "Metadata"),
      (std::vector<std::string>{"Overview has not been finalised, aborting write of overview.",
                                "Failed to write overview to ovb file"}));
  EXPECT_NE(ReadFile(path).find("<BPM>120.000000</BPM>"), std::string::npos);
  EXPECT_FALSE(fs::exists(overviewPath));
}

TEST_F(SidecarFilesTest, ASidecarThatDoesNotParseIsNeverReplaced) {
  const std::vector<std::string> broken = {
      "<TessikMetadata><BPM>1</BPM>",  // cut off
      "<TessikMetadata><Album>a</Genre></TessikMetadata>",
      "just text",
      "<!-- no element at all -->",
  };
  // One changed field is enough to ask for a save. Since a save writes the whole document, going
  // ahead on a failed parse would drop whatever the user's file still held.
  MetadataValues values;
  values.bpm = 99.0;
  for (const std::string& content : broken) {
    SCOPED_TRACE(content);
    WriteFile(path, content);
    LogCapture capture;
    EXPECT_FALSE(XmlFile(path).Write(values));
    EXPECT_EQ(ReadFile(path), content);
    const auto warnings = capture.Texts(google::GLOG_WARNING, "Metadata");
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 tests for a prefix. The text after the bracket is the parser's own
    // reason and is left unchecked.
    EXPECT_EQ(warnings[0].rfind("Metadata file '" + path + "' exists but cannot be read (", 0), 0u);
    EXPECT_NE(warnings[0].find("it is left as it is and not overwritten"), std::string::npos);

    // Without this, the warning from the write would be counted among those of the read.
    capture.Clear();
    MetadataValues read;
    EXPECT_FALSE(XmlFile(path).Read(read));
    EXPECT_EQ(read, MetadataValues());
    const auto readWarnings = capture.Texts(google::GLOG_WARNING, "Metadata");
    ASSERT_EQ(readWarnings.size(), 1u);
    EXPECT_EQ(readWarnings[0].rfind("Failed to read the metadata file '" + path + "': ", 0), 0u)
        << readWarnings[0];
  }
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"a.mp3.xml"});

  // A sidecar that holds nothing at all has nothing to lose: it is replaced.
  for (const std::string& empty : {std::string(), std::string(" \n\t")}) {
    WriteFile(path, empty);
    EXPECT_TRUE(XmlFile(path).Write(values));
    EXPECT_NE(ReadFile(path).find("<BPM>99.000000</BPM>"), std::string::npos);
  }
}

// This guard comes later than the one for a broken sidecar: the file parses and the change is
// applied, but the printed result fails to parse again, so the save is given up. The different
// warning shows which guard stopped it.
TEST_F(SidecarFilesTest, ADocumentThatWouldNotReadBackIsNotSaved) {
  // The parser takes text outside the root here, but not once it has been printed back.
  const std::string lenient = "><LpPos>2</LpPos><LpEnable>1</LpEnable>:/>128.000000</BPM5Flags>";
  WriteFile(path, lenient);
  MetadataValues values;
  values.bpm = 120.0;
  LogCapture capture;
  EXPECT_FALSE(XmlFile(path).Write(values));
  EXPECT_EQ(ReadFile(path), lenient);
  const auto warnings = capture.Texts(google::GLOG_WARNING, "Metadata");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(
      warnings[0].rfind("Metadata file '" + path + "' would not read back after the changes (", 0),
      0u);
}

TEST_F(SidecarFilesTest, AnUnreadableSidecarIsNotReplacedEither) {
  WriteFile(path, "<TessikMetadata><Album>mine</Album></TessikMetadata>");
  corvane::test::GiveToNobody(dir.str());
  // Replacing a file by rename needs permission on the folder, not on the file itself, so a save
  // could succeed here. The refusal has to come from the failed read.
  fs::permissions(path, fs::owner_write);  // writable, not readable
  // Root ignores permission bits, so the write has to run without privileges for the file to be
  // unreadable at all.
  const int status = corvane::test::RunUnprivileged([&] {
    MetadataValues values;
    values.bpm = 1.0;
    return XmlFile(path).Write(values) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  // Reading is allowed again so that the content can be checked even when the tests do not run as
  // root.
  fs::permissions(path, fs::owner_read | fs::owner_write);
  EXPECT_EQ(ReadFile(path), "<TessikMetadata><Album>mine</Album></TessikMetadata>");
}

TEST_F(SidecarFilesTest, AFailedSaveLeavesTheOldSidecarWhole) {
  MetadataValues first;
  first.album = std::string("old");
  ASSERT_TRUE(XmlFile(path).Write(first));
  const std::string before = ReadFile(path);

  // The 5000 characters of the album cannot fit in 200 bytes, so the save breaks off partway. The
  // old sidecar was written before, outside the limit.
  const int status = WithFileSizeLimit(200, [&] {
    LogCapture capture;
    MetadataValues values;
    values.album = std::string(5000, 'x');
    const bool written = XmlFile(path).Write(values);
    return !written && capture.Contains(google::GLOG_WARNING,
                                        "[Metadata] Failed to save metadata to Xml file")
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"a.mp3.xml"});
}

// The limit lies between the two files: a sidecar with one BPM stays below 1000 bytes, the
// overview file needs 3842. The fill of 0x42 differs from the first overview, so a partial or full
// replacement would show.
TEST_F(SidecarFilesTest, AFailedOverviewSaveLeavesTheOldOverviewWhole) {
  MetadataValues first;
  first.overview = FinalisedOverview();
  ASSERT_TRUE(XmlFile(path).Write(first));
  const std::string before = ReadFile(overviewPath);

  const int status = WithFileSizeLimit(1000, [&] {
    LogCapture capture;
    Bytes other(Overview::kByteCount, 0x42);
    MetadataValues values;
    values.bpm = 125.0;  // the small sidecar still fits
    values.overview = Overview(other.data(), other.size());
    const bool written = XmlFile(path).Write(values);
    return !written && capture.Contains(google::GLOG_WARNING,
                                        "[Metadata] Failed to write overview to ovb file")
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(overviewPath), before);
  // The sidecar's change stands although Write returned false; nothing rolls it back.
  EXPECT_NE(ReadFile(path).find("<BPM>125.000000</BPM>"), std::string::npos);
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"a.mp3.ovb", "a.mp3.xml"}));
}

// A regular file sits where a parent folder is needed, so creating the folders fails whatever the
// permissions are.
TEST_F(SidecarFilesTest, AFolderThatCannotBeMadeFailsTheWrite) {
  WriteFile(dir / "file", "x");
  const std::string below = dir / "file/sub/a.xml";
  LogCapture capture;
  EXPECT_FALSE(XmlFile(below).Write(MetadataValues()));
  EXPECT_TRUE(
      capture.Contains(google::GLOG_WARNING,
                       "[Metadata] Metadata directory doesn't exist and failed to be created: " +
                           dir / "file/sub/"));
}

// The new content arrives in a new file that takes the old one's place, so the mode has to be
// carried over: 0640 before and after.
TEST(SaveFileSafely, ReplacesTheFileAndKeepsItsPermissionBits) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  WriteFile(path, "old content");
  fs::permissions(path, fs::owner_read | fs::owner_write | fs::group_read);
  EXPECT_EQ(SaveFileSafely(path, "new", 3), SaveResult::kSaved);
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::owner_read | fs::owner_write | fs::group_read);
  EXPECT_EQ(FolderEntries(dir.str()), std::vector<std::string>{"f.bin"});
}

TEST(SaveFileSafely, ANewFileGetsTheUsualModeAndStaleTemporaryFilesGo) {
  TempDir dir;
  const std::string path = dir / "a.mp3.xml";
  // One a killed writer left, and one a live writer holds.
  const std::string stale = dir / ".a.mp3.xml.0123-4567-89ab.tmp";
  WriteFile(stale, "<Tessik");
  // This object must outlive the save below, as its file stands for one still in use that the
  // cleanup has to spare.
  TemporaryCopy live;
  std::string error;
  ASSERT_TRUE(live.Create(dir.str(), "a.mp3.xml", error)) << error;

  // The umask belongs to the whole process, so it is fixed for this one call and put back at once.
  // With 022 the usual 0666 becomes the 0644 expected below.
  const mode_t old = ::umask(022);
  EXPECT_EQ(SaveFileSafely(path, "new", 3), SaveResult::kSaved);
  ::umask(old);
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::owner_read | fs::owner_write | fs::group_read | fs::others_read);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live.Path()));
}

// The two results tell how far the save got: kCannotWrite when the temporary file existed and had
// to be removed again, kCannotCreate when there never was one. Each failure logs one warning.
TEST(SaveFileSafely, FailuresLeaveNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "folder/inside");
  LogCapture capture;
  // A folder stands where the file should go: the rename fails.
  EXPECT_EQ(SaveFileSafely(dir / "folder", "x", 1), SaveResult::kCannotWrite);
  EXPECT_EQ(FolderEntries(dir.str()), std::vector<std::string>{"folder"});
  // The folder does not exist: no temporary file can be made.
  EXPECT_EQ(SaveFileSafely(dir / "missing/f", "x", 1), SaveResult::kCannotCreate);
  EXPECT_EQ(capture.Count(google::GLOG_WARNING, "Metadata"), 2);
}

}  // namespace
}  // namespace corvane::metadata
