// The SQLite hit store, read back and prepared with the sqlite3 tool.
#include "corvane/network/analytics/data_store_sqlite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "analytics_test_support.h"

namespace corvane::analytics::test {
namespace {

using corvane::test::ReadFile;
using corvane::test::TempDir;
using corvane::test::WriteFile;

// Exercises DataStoreSqlite on a file in a temporary folder, with the sqlite3 tool both preparing
// rows the store did not write and checking what it wrote. The cases cover creating and reopening
// the file, replacing a damaged one but leaving a locked one alone, fetching hits in stamp order,
// deleting, and keeping properties. The last cases follow GetClientId, which keeps its id in the
// properties table, across connections, across processes and on a store that cannot open. Most
// cases need a successful Open first, and kSchema is the exact schema a new or rebuilt file must
// show.
class DataStoreSqliteTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_ = dir_ / "Corvane Trove.gai";
};

TEST_F(DataStoreSqliteTest, NewFileHoldsTheTwoTablesAndIsPrivate) {
  DataStoreSqlite store(file_);
  EXPECT_FALSE(store.IsOpen());
  ASSERT_TRUE(store.Open());
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(Sqlite(file_, ".schema\n"), kSchema);
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(store.TotalCount(), 0);
}

TEST_F(DataStoreSqliteTest, ASecondOpenKeepsTheRows) {
  {
    DataStoreSqlite store(file_);
    ASSERT_TRUE(store.Open());
    EXPECT_TRUE(store.PutHits({MakeHit("v=1&t=a", 1000), MakeHit("v=1&t=b", 2000)}));
    EXPECT_TRUE(store.SetProperty("clientID", "abc"));
    ASSERT_TRUE(store.Open());  // again on the same connection's file
    EXPECT_EQ(store.HitCount(), 2);
  }
  DataStoreSqlite again(file_);
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(again.HitCount(), 2);
  EXPECT_EQ(again.PropertyCount(), 1);
  // TotalCount adds both tables: 2 hits and 1 property.
  EXPECT_EQ(again.TotalCount(), 3);
  // The timestamp column is REAL, so the whole number 1000 reads back as 1000.0.
  EXPECT_EQ(Sqlite(file_, "SELECT id, version, url, timestamp FROM hits ORDER BY id;\n"),
            "1|1|v=1&t=a|1000.0\n2|1|v=1&t=b|2000.0\n");
}

TEST_F(DataStoreSqliteTest, ADamagedFileIsReplacedByAnEmptyStore) {
  // Random bytes: not a database at all.
  std::mt19937 random(7);
  // The generator has a fixed seed, so each run writes the same bytes.
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(file_, noise);
  {
    DataStoreSqlite store(file_);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.TotalCount(), 0);
    EXPECT_EQ(Sqlite(file_, ".schema\n"), kSchema);
  }
  // A real database whose integrity check fails: pages of an index overwritten.
  ASSERT_EQ(unlink(file_.c_str()), 0);
  // The by_url index is not part of kSchema, so the schema comparison at the end can tell a
  // rebuilt file from one that was merely repaired.
  Sqlite(file_,
         std::string(kSchema) +
             "CREATE INDEX by_url ON hits(url);\n"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
             " INSERT INTO hits(version, url, timestamp) SELECT '1', 'url-' || i, i FROM n;\n");
  std::string bytes = ReadFile(file_);
  // Guards the offsets below: with more than 40000 bytes the overwritten range starts beyond byte
  // 28000, far from the database header in the first 100 bytes. The file therefore still looks
  // like a database.
  ASSERT_GT(bytes.size(), 40000u);
  // Overwrites 4000 bytes, from 12000 up to 8000 before the end.
  for (std::size_t i = bytes.size() - 12000; i < bytes.size() - 8000; ++i)
    bytes[i] = static_cast<char>(i * 31);
  WriteFile(file_, bytes);
  // Makes sure the damage landed where SQLite notices it; without this the test could pass on a
  // sound file.
  ASSERT_NE(Sqlite(file_, "PRAGMA integrity_check;\n"), "ok\n");
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.HitCount(), 0);
  EXPECT_EQ(Sqlite(file_, "PRAGMA integrity_check;\n"), "ok\n");
  EXPECT_EQ(Sqlite(file_, ".schema\n"), kSchema);
}

// A lock held by another process also makes Open fail, but it must not be taken for damage:
// replacing the file here would lose the hits and the client id.
TEST_F(DataStoreSqliteTest, ABusyFileIsLeftWhole) {
  {
    DataStoreSqlite store(file_);
    ASSERT_TRUE(store.Open());
    for (int i = 0; i < 5; ++i) store.PutHit(MakeHit("n=" + std::to_string(i), 100 + i));
    store.SetProperty("clientID", "kept");
  }
  // A second process holds the file in an exclusive transaction for 3 s.
  const std::string marker = dir_ / "locked";
  // The script takes the database as its first argument and the marker as its second. With
  // isolation_level=None Python starts no transactions itself, so the explicit BEGIN EXCLUSIVE is
  // the one in force. The marker is created only after the lock is held.
  const std::string script = dir_ / "hold.py";
  WriteFile(script,
            "import sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN EXCLUSIVE')\n"
            "open(sys.argv[2], 'w').close()\n"
            "time.sleep(3)\n"
            "c.execute('ROLLBACK')\n");
  // The trailing "&" puts the script in the background, so Run returns while the lock is still
  // held.
  ASSERT_EQ(
      corvane::test::Run("/usr/bin/python3 '" + script + "' '" + file_ + "' '" + marker + "' &"),
      0);
  // Polls for the marker for up to 500 times 10 ms, about 5 s, so that Open is not tried before
  // the lock exists.
  for (int i = 0; i < 500 && access(marker.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(access(marker.c_str(), F_OK), 0);
  DataStoreSqlite store(file_);
  EXPECT_FALSE(store.Open());
  EXPECT_FALSE(store.IsOpen());
  // The lock lasts 3 s from about when the marker appeared. The failed Open, this pause and any
  // wait inside the next Open together have to outlast it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.HitCount(), 5);
  EXPECT_EQ(store.GetProperty("clientID"), "kept");
}

TEST_F(DataStoreSqliteTest, FetchesAtMostTheLimitNewerThanTheStampOldestFirst) {
  // The factor 7919 shares no divisor with 1500, so (i * 7919) % 1500 takes each value from 0 to
  // 1499 once, in scrambled order. The stamps thus run from t - 20 to t + 1479 and insertion order
  // says nothing about age. 1479 of them are newer than t, more than the limit of 1000, and the
  // two "same" rows at exactly t must stay out.
  constexpr std::uint64_t t = 1700000000000;
  Sqlite(file_, std::string(kSchema) +
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
                    " INSERT INTO hits(version, url, timestamp) SELECT '1', 'n=' || i, "
                    "1700000000000 + ((i * 7919) % 1500) - 20 FROM n;\n"
                    "INSERT INTO hits(version, url, timestamp) VALUES ('1', 'same', 1700000000000),"
                    " ('1', 'same', 1700000000000);\n");
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  const std::vector<Hit> hits = store.FetchHits(t, 1000);
  ASSERT_EQ(hits.size(), 1000u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_GT(hits[i].timestamp, t);
    EXPECT_EQ(hits[i].version, "1");
    if (i > 0) EXPECT_LE(hits[i - 1].timestamp, hits[i].timestamp);
  }
  // The limit has to apply after sorting; cutting first could drop the oldest matching row, t + 1.
  EXPECT_EQ(hits.front().timestamp, t + 1);
  EXPECT_EQ(store.FetchHits(t, 5).size(), 5u);
  // The newest stamp is t + 1479, so nothing lies beyond t + 2000.
  EXPECT_EQ(store.FetchHits(t + 2000, 1000).size(), 0u);
}

TEST_F(DataStoreSqliteTest, HitsSharingAStampAreNotLostAtTheCut) {
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  store.PutHits({MakeHit("a", 500), MakeHit("b", 500), MakeHit("c", 500), MakeHit("d", 600)});
  std::vector<std::string> seen;
  // A position is a stamp and an id together. With batches of 2 the first brings a and b and ends
  // at stamp 500 with b's id, the second brings c and d, and the third is empty and ends the loop.
  // Going on from the stamp alone would skip c, which also has 500.
  HitPosition position{0, 0};
  for (std::vector<Hit> batch; !(batch = store.FetchHitsAfter(position, 2)).empty();) {
    for (const Hit& hit : batch) seen.push_back(hit.url);
    position = HitPosition{batch.back().timestamp, batch.back().id};
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(DataStoreSqliteTest, RowsWithoutVersionOrUrlAreSkipped) {
  Sqlite(file_,
         std::string(kSchema) +
             "INSERT INTO hits(version, url, timestamp) VALUES (NULL, 'u', 5), ('1', NULL, 6),"
             " ('1', 'kept', 7);\n");
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  const std::vector<Hit> hits = store.FetchHits(0, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].url, "kept");
  // SQLite numbered the rows 1 to 3, so the surviving hit keeps its own row id and is not
  // renumbered by the skipped ones.
  EXPECT_EQ(hits[0].id, 3);
  EXPECT_EQ(hits[0].timestamp, 7u);
}

TEST_F(DataStoreSqliteTest, DeletesByA64BitId) {
  // 1099511627776 is 2^40, whose low 32 bits are all zero, and the other id is 2^32 + 5. An id cut
  // to 32 bits anywhere on the way would come back as 0 or 5 and fail to match its row.
  Sqlite(file_,
         std::string(kSchema) +
             "INSERT INTO hits(id, version, url, timestamp) VALUES (1099511627776, '1', 'big', 1),"
             " (4294967296 + 5, '1', 'other', 2);\n");
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  const std::vector<Hit> hits = store.FetchHits(0, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, 1099511627776);
  EXPECT_TRUE(store.DeleteHit(1099511627776));
  EXPECT_EQ(Sqlite(file_, "SELECT url FROM hits;\n"), "other\n");
  EXPECT_TRUE(store.DeleteAllHits());
  EXPECT_EQ(store.HitCount(), 0);
}

TEST_F(DataStoreSqliteTest, PropertiesKeepTheirTextExactly) {
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  EXPECT_TRUE(store.SetProperty("name", "first"));
  // The key is the table's primary key, so a second write has to replace the first value. The
  // apostrophe must survive as well.
  EXPECT_TRUE(store.SetProperty("name", "it's the second"));
  // Pasted into a statement, this text would close the string literal and drop the hits table. As
  // key and value it must come back unchanged, and the schema check below shows that the table is
  // still there.
  const std::string hostile = "x'); DROP TABLE hits; --";
  EXPECT_TRUE(store.SetProperty(hostile, hostile));
  EXPECT_EQ(store.GetProperty("name"), "it's the second");
  EXPECT_EQ(store.GetProperty(hostile), hostile);
  EXPECT_EQ(store.GetProperty("missing"), "");
  EXPECT_EQ(store.GetAllProperties(),
            (std::map<std::string, std::string>{{"name", "it's the second"}, {hostile, hostile}}));
  EXPECT_EQ(Sqlite(file_, "SELECT value FROM properties WHERE key = 'name';\n"),
            "it's the second\n");
  EXPECT_EQ(Sqlite(file_, ".schema\n"), kSchema);
  EXPECT_TRUE(store.Clear());
  EXPECT_EQ(store.TotalCount(), 0);
}

// The client id as another process on the same file reads it.
std::string ClientIdInAnotherProcess(const std::string& file) {
  // The child writes the id to ends[1] and the parent reads it from ends[0].
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // The child opens a connection of its own, because SQLite connections must not be carried
    // across a fork.
    DataStoreSqlite store(file);
    const std::string id = store.Open() ? GetClientId(store) : std::string();
    const ssize_t written = write(ends[1], id.data(), id.size());
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // would otherwise run or be written twice.
    _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  // The parent has to close its copy of the write end; while it stays open, the read loop below
  // never sees the end of the data.
  close(ends[1]);
  std::string id;
  char buffer[64];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) id.append(buffer, got);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return id;
}

TEST_F(DataStoreSqliteTest, ClientIdIsMadeOnceAndShared) {
  DataStoreSqlite store(file_);
  ASSERT_TRUE(store.Open());
  const std::string id = GetClientId(store);
  // The form of a random UUID: the third group starts with the version digit 4, the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(Sqlite(file_, "SELECT value FROM properties WHERE key = 'clientID';\n"), id + "\n");
  EXPECT_EQ(GetClientId(store), id);
  DataStoreSqlite second(file_);
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(GetClientId(second), id);
  EXPECT_EQ(ClientIdInAnotherProcess(file_), id);
}

TEST_F(DataStoreSqliteTest, AStoreThatCannotOpenFailsEveryStatement) {
  DataStoreSqlite store(dir_ / "missing-folder/Corvane Trove.gai");
  EXPECT_FALSE(store.Open());
  EXPECT_FALSE(store.IsOpen());
  EXPECT_FALSE(store.PutHit(MakeHit("a", 1)));
  EXPECT_FALSE(store.SetProperty("k", "v"));
  EXPECT_EQ(store.HitCount(), 0);
  EXPECT_TRUE(store.FetchHits(0, 10).empty());
  EXPECT_TRUE(store.GetAllProperties().empty());
  // With nowhere to keep it, each call makes a fresh id. It has the full 36 characters, but two
  // calls do not agree.
  const std::string first = GetClientId(store);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(GetClientId(store), first);
}

}  // namespace
}  // namespace corvane::analytics::test
