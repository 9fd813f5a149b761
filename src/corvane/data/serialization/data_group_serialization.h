#pragma once
// Turns a group (with its subtree) into text and fills a group from such text. Every group of a
// tree points to the tree's serialiser: undo records, the group commands and stored settings and
// projects go through it.

#include <string>

namespace corvane::data {

class DataGroup;

class DataGroupSerialization {
 public:
  virtual ~DataGroupSerialization() = default;
  virtual std::string Serialize(const DataGroup& group) const = 0;
  // Fills the group from the member of the text's root that bears the group's name; false when
  // there is no such member or the text is not an object. Existing values are overwritten,
  // read children are added.
  virtual bool Deserialize(DataGroup& group, const std::string& text) const = 0;
};

}  // namespace corvane::data
