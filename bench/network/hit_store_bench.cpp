// Storing one usage hit: the dispatcher's StoreHit on its SQLite file against a plain prepared
// INSERT of the same row into an equal file. Each insert is its own transaction, synced to disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "corvane/network/analytics/data_store_sqlite.h"
#include "corvane/network/analytics/dispatcher.h"

namespace {

using corvane::analytics::DataStoreSqlite;
using corvane::analytics::Dispatcher;
using corvane::analytics::Hit;

// A fresh folder for one benchmark run, removed with its files afterwards.
struct BenchFolder {
  // mkdtemp writes the unique name into pattern, which is why it is a local array; if that fails,
  // /tmp itself is used.
  BenchFolder() {
    char pattern[] = "/tmp/corvane-hit-store-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "/tmp";
  }
  // Deletes the database and its rollback journal first, since rmdir removes only an empty folder.
  ~BenchFolder() {
    for (const char* suffix : {"", "-journal"}) unlink((file() + suffix).c_str());
    rmdir(path.c_str());
  }
  std::string file() const { return path + "/Corvane Trove.gai"; }
  std::string path;
};

// Both benchmarks store this same row, so row size does not affect the comparison.
Hit MakeHit() {
  Hit hit;
  hit.version = "1";
  hit.url =
      "v=1&tid=UA-00000000-1&cid=0b7e4c9a-3f1d-4e2b-9a6c-5d8f7e1a2b3c&t=event&ec=Plugin&ea="
      "PrepareToPlay&el=44100&ev=512&an=Corvane%20Trove&av=1.4.0.61";
  hit.timestamp = 1700000000000;
  return hit;
}

void BM_DispatcherStoreHit(benchmark::State& state) {
  // Declared before the store, so the folder is removed only after the store has been destroyed.
  BenchFolder folder;
  DataStoreSqlite store(folder.file());
  store.Open();
  Dispatcher dispatcher(&store, 120, "");
  const Hit hit = MakeHit();
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.StoreHit(hit));
}

void BM_PlainPreparedInsert(benchmark::State& state) {
  BenchFolder folder;
  sqlite3* db = nullptr;
  sqlite3_open(folder.file().c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);", nullptr, nullptr,
               nullptr);
  sqlite3_exec(
      db, "CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // Compiled once outside the loop; the timed part is binding, stepping and resetting.
  sqlite3_prepare_v2(db, "INSERT INTO hits(version,url,timestamp) VALUES(?,?,?)", -1, &insert,
                     nullptr);
  const Hit hit = MakeHit();
  for (auto _ : state) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the bind, and that copy is part of the
    // measured cost.
    sqlite3_bind_text(insert, 1, hit.version.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, hit.url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, static_cast<double>(hit.timestamp));
    // No transaction is open, so SQLite commits within this step.
    benchmark::DoNotOptimize(sqlite3_step(insert));
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// The fixed count lets both files grow to the same 200 rows, and each of the seven repetitions
// starts in a new folder.
BENCHMARK(BM_DispatcherStoreHit)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(7);
BENCHMARK(BM_PlainPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(7);

}  // namespace
