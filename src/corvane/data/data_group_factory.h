#pragma once
// Makes data groups by group name through registered creators, so that a group met only by its
// name (in serialised text, a command parameter or a copy) comes back as its model class. Keeps
// one prototype of every registered class for looking up static properties of its values.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "corvane/core/noncopyable.h"
#include "corvane/data/data_group.h"

namespace corvane::data {

class DataGroupFactory : private corvane::noncopyable {
 public:
  class CreatorBase {
   public:
    virtual ~CreatorBase() = default;
    virtual std::unique_ptr<DataGroup> Create() const = 0;
  };

  template <class T>
  class Creator : public CreatorBase {
   public:
    std::unique_ptr<DataGroup> Create() const override { return std::make_unique<T>(); }
  };

  DataGroupFactory() = default;
  virtual ~DataGroupFactory() = default;

  // Registers T under the name its default constructor gives; the first registration of a name
  // stays.
  template <class T>
  void RegisterCreator() {
    const std::string name = T().GetName();
    if (creators_.count(name) != 0) return;
    auto creator = std::make_unique<Creator<T>>();
    prototypes_[name] = creator->Create();
    creators_[name] = std::move(creator);
  }

  // A new group of that name: the registered class, or a plain group that accepts any children.
  // Never none.
  std::unique_ptr<DataGroup> Create(const std::string& name) const;
  // The prototype kept for the name, owned by the factory; none for an unregistered name.
  const DataGroup* GetPrototype(const std::string& name) const;
  // How many classes are registered; it only grows, so what is derived from the prototypes
  // stays valid while it stays the same.
  std::size_t GetRegistrationCount() const { return creators_.size(); }

 private:
  // Destroyed in this order: prototypes, then creators.
  std::unordered_map<std::string, std::unique_ptr<CreatorBase>> creators_;
  std::unordered_map<std::string, std::unique_ptr<DataGroup>> prototypes_;
};

}  // namespace corvane::data
