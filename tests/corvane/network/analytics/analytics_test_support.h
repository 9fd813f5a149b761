#pragma once
// What the store and dispatcher tests share: the sqlite3 tool as an independent reader and writer.

#include <cstdint>
#include <string>

#include "corvane/network/analytics/data_store.h"
#include "support/sqlite_tool.h"

namespace corvane::analytics::test {

using corvane::test::Sqlite;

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
