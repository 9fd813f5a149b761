#pragma once
// A JSON array without elements, whose element type cannot be known; every list-valued data
// value accepts it as an empty list.

namespace corvane::data {

struct empty_vector {
  bool operator==(const empty_vector&) const { return true; }
  bool operator!=(const empty_vector&) const { return false; }
};

}  // namespace corvane::data
