#include "corvane/data/data_group.h"

#include "corvane/log/log.h"

namespace corvane::data {

DataGroup::DataGroup(std::string name, const char* description)
    : Data(std::move(name)), description_(description) {}

DataGroup::~DataGroup() {
  children_.clear();
  values_.clear();
}

std::optional<std::string> DataGroup::GetEndpoint(const DataGroup* relative_to) const {
  const DataGroup* parent = GetParent();
  if (parent == nullptr) {
    if (relative_to != nullptr) return std::nullopt;
    return GetName();
  }
  if (parent == relative_to) return GetName();
  std::optional<std::string> parent_endpoint = parent->GetEndpoint(relative_to);
  if (!parent_endpoint) return std::nullopt;
  return *parent_endpoint + "." + GetName();
}

void DataGroup::SetRegistry(DataRegistry* registry) {
  Data::SetRegistry(registry);
  if (registry == nullptr) return;
  for (const auto& value : values_) value->SetRegistry(registry);
  for (const auto& child : children_) child->SetRegistry(registry);
}

std::size_t DataGroup::AddDataValue(std::unique_ptr<DataValueBase> value) {
  if (GetRegistry() != nullptr) value->SetRegistry(GetRegistry());
  value->SetParent(this);
  values_.push_back(std::move(value));
  return values_.size() - 1;
}

DataValueBase* DataGroup::FindDataValue(const std::string& name) const {
  for (const auto& value : values_) {
    if (value->GetName() == name) return value.get();
  }
  return nullptr;
}

DataGroup* DataGroup::AddChildGroup(std::unique_ptr<DataGroup> child) {
  child->SetParent(this);
  DataGroup* added = child.get();
  children_.push_back(std::move(child));
  if (GetRegistry() != nullptr) added->SetRegistry(GetRegistry());
  return added;
}

DataGroup* DataGroup::FindChildBySegment(const std::string& segment) const {
  for (const auto& child : children_) {
    if (child->GetName() == segment) return child.get();
  }
  return nullptr;
}

Data* DataGroup::FindByEndpoint(const std::string& endpoint) const {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t point = endpoint.find('.', start);
    segments.push_back(endpoint.substr(start, point == std::string::npos ? std::string::npos
                                                                          : point - start));
    if (point == std::string::npos) break;
    start = point + 1;
  }
  for (const std::string& segment : segments) {
    if (segment.empty()) {
      CORVANE_LOG(ERROR, log::Data)
          << "Endpoint format may contain only non-empty path segments.  Bad endpoint: "
          << endpoint;
      return nullptr;
    }
  }
  const DataGroup* group = this;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    group = group->FindChildBySegment(segments[i]);
    if (group == nullptr) return nullptr;
  }
  if (DataValueBase* value = group->FindDataValue(segments.back())) return value;
  return group->FindChildBySegment(segments.back());
}

CoreDataGroup::CoreDataGroup()
    : DataGroup("core",
                "This is the parent of all other data groups and should almost certainly contain "
                "no DataValue objects.") {}

}  // namespace corvane::data
