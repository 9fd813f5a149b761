/*
 * Resolves group names by exact match without changing either map, so an unknown name stays
 * unregistered even after Create has made a group for it.
 */
#include "corvane/data/data_group_factory.h"

namespace corvane::data {

std::unique_ptr<DataGroup> DataGroupFactory::Create(const std::string& name) const {
  const auto found = creators_.find(name);
  if (found != creators_.end()) return found->second->Create();
  // The group holds its description as a bare pointer, so pass a literal or other text that
  // outlives it.
  return std::make_unique<DataGroup>(name, "", DataGroup::ALLOW_ANY_CHILDREN);
}

const DataGroup* DataGroupFactory::GetPrototype(const std::string& name) const {
  const auto found = prototypes_.find(name);
  return found == prototypes_.end() ? nullptr : found->second.get();
}

}  // namespace corvane::data
