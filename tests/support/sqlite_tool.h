#pragma once
// The sqlite3 tool as an independent reader and writer of SQLite files.

#include <string>

#include "support/temp_dir.h"

namespace corvane::test {

// Runs the sqlite3 tool on a file with SQL (given on its standard input) and returns what it
// printed.
inline std::string Sqlite(const std::string& file, const std::string& sql) {
  TempDir dir;
  WriteFile(dir / "in.sql", sql);
  Run("/usr/bin/sqlite3 '" + file + "' < '" + dir / "in.sql" + "' > '" + dir / "out.txt" +
      "' 2>&1");
  return ReadFile(dir / "out.txt");
}

}  // namespace corvane::test
