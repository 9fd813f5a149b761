#pragma once
// Runs the numpy models of onset_reference.py and reads what they write.

#include <string>
#include <vector>

namespace corvane::analysis::onset_test {

// Runs onset_reference.py with the arguments; fails the test when it fails.
void RunReference(const std::string& arguments);
// Lines of a text file split into numbers.
std::vector<std::vector<double>> ReadRows(const std::string& path);
void WriteFloats(const std::string& path, const std::vector<float>& values);
std::vector<double> ReadDoubles(const std::string& path);

}  // namespace corvane::analysis::onset_test
