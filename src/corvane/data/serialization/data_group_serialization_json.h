#pragma once
// The JSON text form of a group tree: one object whose single member, named after the group,
// holds its values (by name), its children (by name: one child as an object, several of one name
// as an array) and, when asked, the "ids" of the group and its values. Reading creates missing
// children through the factory and keeps stored ids when asked to.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "corvane/data/serialization/data_group_serialization.h"

namespace corvane::data {

class DataGroupFactory;

class DataGroupSerializationJSON : public DataGroupSerialization {
 public:
  // A text with more objects than this is refused before anything is read, so no stored or
  // received text can exhaust the memory. The elements of a list that names no value of its group
  // become groups too; past this many groups together the rest of them is left out and the read
  // reports false.
  static constexpr std::size_t kMaxGroups = 200000;

  DataGroupSerializationJSON(DataGroupFactory* factory, bool include_ids,
                             bool include_transient_values);

  std::string Serialize(const DataGroup& group) const override;
  bool Deserialize(DataGroup& group, const std::string& text) const override;
  // The same from the text's parsed document.
  bool Deserialize(DataGroup& group, const rapidjson::Value& document) const;

  bool IncludesIds() const { return includeIds_; }
  bool IncludesTransientValues() const { return includeTransient_; }

 private:
  using Allocator = rapidjson::Document::AllocatorType;

  rapidjson::Value WriteGroup(const DataGroup& group, std::int64_t child_index,
                              Allocator& allocator) const;
  // How many more groups a read may make from list elements that are not objects.
  struct GroupBudget {
    std::size_t left;
    bool exceeded = false;
  };

  // Fills the group from its object; the "child_index" read, or -1.
  std::int64_t ReadGroup(const rapidjson::Value& object, DataGroup& group,
                         GroupBudget& budget) const;
  void ReadChild(const std::string& name, const rapidjson::Value& element, DataGroup& group,
                 std::map<std::int64_t, std::unique_ptr<DataGroup>>& set_aside,
                 GroupBudget& budget) const;

  bool includeIds_;
  bool includeTransient_;
  DataGroupFactory* factory_;
};

}  // namespace corvane::data
