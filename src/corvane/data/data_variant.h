#pragma once
// The typed value that command parameters, undo commands and named constants carry: the data
// framework's one instantiation of corvane::variant.

#include <string>
#include <vector>

#include "corvane/core/color.h"
#include "corvane/data/empty_vector.h"
#include "corvane/data/variant.h"

namespace corvane::data {

using Variant = corvane::variant<bool, int, unsigned, double, std::string, Color, empty_vector,
                                 std::vector<bool>, std::vector<int>, std::vector<unsigned>,
                                 std::vector<double>, std::vector<std::string>>;

}  // namespace corvane::data
