#pragma once
// What the store and dispatcher tests share: the sqlite3 tool as an independent reader and writer.

#include <cstdint>
#include <string>

#include "corvane/network/analytics/data_store.h"
#include "support/temp_dir.h"

namespace corvane::analytics::test {

// Runs the sqlite3 tool on a file with SQL (given on its standard input) and returns what it
// printed.
inline std::string Sqlite(const std::string& file, const std::string& sql) {
  corvane::test::TempDir dir;
  corvane::test::WriteFile(dir / "in.sql", sql);
  corvane::test::Run("/usr/bin/sqlite3 '" + file + "' < '" + dir / "in.sql" + "' > '" +
                     dir / "out.txt" + "' 2>&1");
  return corvane::test::ReadFile(dir / "out.txt");
}

inline Hit MakeHit(const std::string& url, std::uint64_t timestamp) {
  Hit hit;
  hit.version = "1";
  hit.url = url;
  hit.timestamp = timestamp;
  return hit;
}

inline constexpr char kSchema[] =
    "CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);\n";

}  // namespace corvane::analytics::test
