/*
 * Exchanges data with the Python models through files: a test writes its input, runs the script,
 * then reads back text rows or raw doubles.
 */
#include "onset_reference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>

#include "support/temp_dir.h"

namespace corvane::analysis::onset_test {

void RunReference(const std::string& arguments) {
  const std::string command =
      std::string("/usr/bin/python3 ") + CORVANE_ONSET_REFERENCE + " " + arguments;
  // A fatal assertion needs a void function and leaves only this one, so the caller carries on
  // after a failure.
  ASSERT_EQ(test::Run(command), 0) << command;
}

std::vector<std::vector<double>> ReadRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(test::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // Keeps the point as the decimal separator whatever the global locale is.
    fields.imbue(std::locale::classic());
    std::vector<double> row;
    for (double value; fields >> value;) row.push_back(value);
    // An empty line still adds an empty row, so row numbers match line numbers.
    rows.push_back(row);
  }
  return rows;
}

void WriteFloats(const std::string& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

}  // namespace corvane::analysis::onset_test
