/*
 * Keeps hits and key/value properties in two tables of one SQLite file, and hands out a client id
 * that persists as one of those properties. Methods that touch db_ take the mutex once and then
 * work through the Locked helpers or a short-lived Statement. The mutex is not recursive, so
 * methods built from other public methods (Clear, TotalCount, PutHits, FetchHits) take no lock
 * themselves. Open has to succeed first: without a connection each statement fails, and reads come
 * back empty or as 0.
 */
#include "corvane/network/analytics/data_store_sqlite.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "corvane/platform/open_file.h"
#include "corvane/platform/uuid.h"

namespace corvane::analytics {
namespace {

constexpr char kCreateProperties[] = "CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);";
constexpr char kCreateHits[] =
    "CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);";

// One prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // Without a connection prepared_ keeps SQLITE_MISUSE, so Step reports an error and Run returns
    // false with no null check at the call sites.
    if (db) prepared_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Blank SQL prepares with SQLITE_OK but yields no statement, hence both tests.
  bool Prepared() const { return prepared_ == SQLITE_OK && statement_ != nullptr; }
  int PrepareResult() const { return prepared_; }
  // Parameter indexes start at 1, column indexes at 0. SQLITE_TRANSIENT makes SQLite copy the
  // text, so the argument may be gone before Step. Returning the object lets a temporary be bound
  // and run in one expression; it is finalised when that expression ends.
  Statement& Bind(int index, const std::string& text) {
    if (Prepared())
      sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    if (Prepared()) sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& Bind(int index, double value) {
    if (Prepared()) sqlite3_bind_double(statement_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return Prepared() ? sqlite3_step(statement_) : prepared_; }
  // Runs a statement that returns no rows; true on success.
  bool Run() { return Step() == SQLITE_DONE; }
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form; using the
    // count also keeps embedded zero bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::int64_t Int64(int column) const { return sqlite3_column_int64(statement_, column); }
  double Double(int column) const { return sqlite3_column_double(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int prepared_ = SQLITE_MISUSE;
};

// A stored REAL stamp as milliseconds; a negative or unreadable value counts as 0.
std::uint64_t ToTimestamp(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0.0)) return 0;
  // The literal rounds to 2^64, one past the largest result; converting such a value would be
  // undefined, so it is capped here. Smaller values lose their fraction: 1500.75 gives 1500.
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

bool IsDamage(int code) {
  // Extended result codes carry the primary code in their low byte: 267 & 0xFF is 11,
  // SQLITE_CORRUPT.
  code &= 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::mutex& ClientIdMutex() {
  static std::mutex mutex;
  return mutex;
}
// Built when the library loads, before any instance can ask.
[[maybe_unused]] std::mutex& clientIdMutex = ClientIdMutex();

}  // namespace

DataStoreSqlite::DataStoreSqlite(std::string path) : path_(std::move(path)) {}

DataStoreSqlite::~DataStoreSqlite() { Close(); }

bool DataStoreSqlite::OpenConnectionLocked() {
  // A new file is the user's own: created 0600 before SQLite opens it (its journals follow).
  platform::OpenFile created;
  platform::OpenFile::CreateNew(path_, created, 0600);
  const int result =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and that handle has to be closed
    // too. It also leaves db_ null, so IsOpen stays false.
    CloseLocked();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return true;
}

void DataStoreSqlite::CloseLocked() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// An intact file answers with the single row "ok", so the first row decides. Damage may already
// show while preparing, or only while stepping, so both codes are examined. Codes such as
// SQLITE_BUSY give kUnavailable, which keeps Open from deleting the file.
DataStoreSqlite::Check DataStoreSqlite::CheckIntegrityLocked() {
  Statement check(db_, "PRAGMA integrity_check");
  if (!check.Prepared())
    return IsDamage(check.PrepareResult()) ? Check::kDamaged : Check::kUnavailable;
  const int stepped = check.Step();
  if (stepped == SQLITE_ROW) return check.Text(0) == "ok" ? Check::kOk : Check::kDamaged;
  return IsDamage(stepped) || stepped == SQLITE_DONE ? Check::kDamaged : Check::kUnavailable;
}

// Calling it again drops the old connection and starts afresh. Only kDamaged leads to deletion, at
// most once per call, and that loses the stored hits and properties, the client id among them.
bool DataStoreSqlite::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  if (!OpenConnectionLocked()) return false;
  Check check = CheckIntegrityLocked();
  if (check == Check::kDamaged) {
    // The connection has to go before the unlink, or it would stay attached to the removed file.
    CloseLocked();
    if (unlink(path_.c_str()) != 0) return false;
    unlink((path_ + "-journal").c_str());  // a stale journal must not be played into the new file
    if (!OpenConnectionLocked()) return false;
    check = CheckIntegrityLocked();
  }
  if (check != Check::kOk) {
    // Damaged twice, or busy: another process holds the file, which is left as it is.
    CloseLocked();
    return false;
  }
  // In a file used before, both statements fail because the tables exist; that is the usual case,
  // so their results are not looked at.
  ExecuteLocked(kCreateProperties);
  ExecuteLocked(kCreateHits);
  return true;
}

void DataStoreSqlite::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool DataStoreSqlite::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr;
}

bool DataStoreSqlite::ExecuteLocked(const char* sql) {
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A failed query also gives 0, so 0 does not prove that the table is empty.
std::int32_t DataStoreSqlite::CountLocked(const char* sql) {
  Statement count(db_, sql);
  return count.Step() == SQLITE_ROW ? static_cast<std::int32_t>(count.Int64(0)) : 0;
}

bool DataStoreSqlite::Clear() {
  // Both deletions run before the results are combined, so a failure of the first does not skip
  // the second. Losing the properties means the next GetClientId makes a new id.
  const bool hits = DeleteAllHits();
  const bool properties = DeleteAllProperties();
  return hits && properties;
}

int DataStoreSqlite::TotalCount() { return PropertyCount() + HitCount(); }

// Deleting an id that is not there still ends in SQLITE_DONE and so returns true.
bool DataStoreSqlite::DeleteHit(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Statement(db_, "DELETE FROM hits WHERE id = ?").Bind(1, id).Run();
}

bool DataStoreSqlite::DeleteAllHits() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ExecuteLocked("DELETE FROM hits");
}

// hit.id is not used: SQLite assigns the id, as the column is an INTEGER PRIMARY KEY.
bool DataStoreSqlite::PutHit(const Hit& hit) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Statement(db_, "INSERT INTO hits(version,url,timestamp) VALUES(?,?,?)")
      .Bind(1, hit.version)
      .Bind(2, hit.url)
      .Bind(3, static_cast<double>(hit.timestamp))
      .Run();
}

bool DataStoreSqlite::PutHits(const std::vector<Hit>& hits) {
  bool all = true;
  // PutHit stands left of the && so that it runs for the remaining hits after one has failed.
  for (const Hit& hit : hits) all = PutHit(hit) && all;
  return all;
}

std::int32_t DataStoreSqlite::HitCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked("SELECT COUNT(*) FROM hits;");
}

std::vector<Hit> DataStoreSqlite::FetchHits(std::uint64_t after, std::int32_t limit) {
  return FetchHitsAfter(HitPosition{after}, limit);
}

// Pages by position rather than by offset, so deletions between calls do not shift the next page.
// The id breaks ties between equal stamps: after {1000, 5}, the row (1000, 5) is left out while
// (1000, 6) and (1001, 2) are returned. SQLite takes a negative limit as no limit.
std::vector<Hit> DataStoreSqlite::FetchHitsAfter(const HitPosition& after, std::int32_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Hit> hits;
  ExecuteLocked("BEGIN");
  bool prepared = false;
  {
    // The inner block finalises the select before the transaction ends; prepared is kept outside
    // it to choose how to end.
    Statement select(db_,
                     "SELECT id, version, url, timestamp FROM hits WHERE timestamp > ?1 OR "
                     "(timestamp = ?1 AND id > ?2) ORDER BY timestamp, id LIMIT ?3");
    prepared = select.Prepared();
    select.Bind(1, static_cast<double>(after.timestamp))
        .Bind(2, after.id)
        .Bind(3, static_cast<std::int64_t>(limit));
    while (select.Step() == SQLITE_ROW) {
      // Skipped rows still count towards the limit, so fewer hits than the limit does not mean the
      // table is exhausted.
      if (select.IsNull(1) || select.IsNull(2)) continue;
      Hit hit;
      hit.id = select.Int64(0);
      hit.version = select.Text(1);
      hit.url = select.Text(2);
      hit.timestamp = ToTimestamp(select.Double(3));
      hits.push_back(std::move(hit));
    }
  }
  ExecuteLocked(prepared ? "COMMIT" : "ROLLBACK");
  return hits;
}

bool DataStoreSqlite::DeleteAllProperties() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ExecuteLocked("DELETE FROM properties");
}

// Inserts first and updates when that fails, as it does for a key already present. A constraint
// failure undoes only the INSERT and leaves the transaction open, so the UPDATE runs inside it.
// Setting "k" to "1" inserts; setting it to "2" then fails on the primary key and updates.
bool DataStoreSqlite::SetProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExecuteLocked("BEGIN");
  bool done = Statement(db_, "INSERT INTO properties(key,value) VALUES(?,?)")
                  .Bind(1, key)
                  .Bind(2, value)
                  .Run();
  if (!done) {
    done = Statement(db_, "UPDATE properties SET value=? WHERE key=?")
               .Bind(1, value)
               .Bind(2, key)
               .Run();
  }
  if (!done) {
    ExecuteLocked("ROLLBACK");
    return false;
  }
  return ExecuteLocked("COMMIT");
}

// A missing key, a NULL value and a failed query all give an empty string.
std::string DataStoreSqlite::GetProperty(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement select(db_, "SELECT key, value FROM properties WHERE key=?");
  select.Bind(1, key);
  if (select.Step() == SQLITE_ROW && !select.IsNull(0)) return select.Text(1);
  return {};
}

std::map<std::string, std::string> DataStoreSqlite::GetAllProperties() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::string> properties;
  // An error partway ends the loop like the last row does, leaving the properties read so far.
  Statement select(db_, "SELECT key, value FROM properties;");
  while (select.Step() == SQLITE_ROW) properties[select.Text(0)] = select.Text(1);
  return properties;
}

std::int32_t DataStoreSqlite::PropertyCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked("SELECT COUNT(*) FROM properties;");
}

std::string GetClientId(DataStore& store) {
  // The lock spans the read and the write and is shared by all stores of the process. Otherwise
  // two instances on one file could both find no id and each make their own.
  std::lock_guard<std::mutex> lock(ClientIdMutex());
  std::string id = store.GetProperty("clientID");
  if (id.empty()) {
    id = platform::GenerateRandomUuid();
    store.SetProperty("clientID", id);
  }
  return id;
}

}  // namespace corvane::analytics
