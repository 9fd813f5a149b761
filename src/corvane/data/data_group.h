#pragma once
// A node of the data tree that owns typed values and child groups, passes its registry down its
// subtree and resolves dotted endpoints below itself.
//
// This is the groups' first form: values, plain children and endpoint lookup by whole names.
// Child policies, indexed segments, child callbacks, undo records, change messages and the group
// commands belong to the full group.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/data/data.h"
#include "corvane/data/data_value.h"

namespace corvane::data {

class DataGroup : public Data {
 public:
  DataGroup(std::string name, const char* description);
  ~DataGroup() override;

  std::optional<std::string> GetEndpoint(const DataGroup* relative_to = nullptr) const override;
  // Takes the registry itself, then hands it to every value and child, in order.
  void SetRegistry(DataRegistry* registry) override;

  const char* GetDescription() const { return description_; }

  // Takes the value, registers it in the group's registry and returns its position.
  std::size_t AddDataValue(std::unique_ptr<DataValueBase> value);
  // Makes a value and adds it. Note the order: skip undo comes before transient here.
  template <class T>
  DataValue<T>* CreateDataValue(const char* name, T default_value, const char* description,
                                bool skip_undo = false, bool transient = false) {
    auto value = std::make_unique<DataValue<T>>(name, std::move(default_value), description,
                                                transient, skip_undo);
    DataValue<T>* result = value.get();
    AddDataValue(std::move(value));
    return result;
  }
  // The first value with exactly that name.
  DataValueBase* FindDataValue(const std::string& name) const;
  const std::vector<std::unique_ptr<DataValueBase>>& GetDataValues() const { return values_; }

  // Appends a child, which then belongs to this group's registry.
  DataGroup* AddChildGroup(std::unique_ptr<DataGroup> child);
  const std::vector<std::unique_ptr<DataGroup>>& GetChildGroups() const { return children_; }
  DataGroup* FindChildBySegment(const std::string& segment) const;
  // The group or value at a dotted path below this group; a value is found before a child of
  // the same name.
  Data* FindByEndpoint(const std::string& endpoint) const;

 private:
  const char* description_;
  std::vector<std::unique_ptr<DataValueBase>> values_;
  std::vector<std::unique_ptr<DataGroup>> children_;
};

// The root of every tree; it receives the registry first and so holds id 0.
class CoreDataGroup : public DataGroup {
 public:
  CoreDataGroup();
};

}  // namespace corvane::data
