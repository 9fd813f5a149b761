/*
 * Writes a group tree as JSON and fills a group from such JSON. Serialize builds the document
 * through the recursive WriteGroup; Deserialize parses, finds the group's own member, checks the
 * number of objects and then lets ReadGroup and ReadChild call each other down the tree. A
 * GroupBudget shared by that whole recursion limits the groups made from list elements that are
 * not objects. Each child is filled before it is inserted, and children with a stored index wait
 * until their parent's object has been read, so that index order decides.
 */
#include "corvane/data/serialization/data_group_serialization_json.h"

#include <string_view>
#include <utility>

#include "corvane/data/data_group.h"
#include "corvane/data/data_group_factory.h"
#include "corvane/data/data_value.h"
#include "corvane/data/json_parsing.h"
#include "corvane/data/json_variant.h"
#include "corvane/log/log.h"

namespace corvane::data {
namespace {

// The view points into the document's memory and is valid only as long as the document is.
std::string_view NameOf(const rapidjson::Value& key) {
  return std::string_view(key.GetString(), key.GetStringLength());
}

rapidjson::Value Key(const std::string& name, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
}

// The objects of the value: each can become a group. Elements of lists are counted while reading,
// since a list that names a value of its group is that value's list, not a row of groups.
std::size_t CountObjects(const rapidjson::Value& value) {
  // {"a": {}, "b": [{}, 1]} counts as 3: the outer object, a and the one object in b.
  std::size_t count = 0;
  if (value.IsObject()) {
    count = 1;
    for (const auto& member : value.GetObject()) count += CountObjects(member.value);
  } else if (value.IsArray()) {
    for (const auto& element : value.GetArray()) count += CountObjects(element);
  }
  return count;
}

// The group's value of that name. A text that Serialize wrote holds the values in the group's
// order, so the value after the previous one found is tried first.
DataValueBase* FindValue(const DataGroup& group, std::string_view name, std::size_t& next) {
  const auto& values = group.GetDataValues();
  if (next < values.size() && values[next]->GetName() == name) return values[next++].get();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]->GetName() == name) {
      next = i + 1;
      return values[i].get();
    }
  }
  // next stays where it was, so a child's name between two values does not cost the following
  // value its quick match.
  return nullptr;
}

}  // namespace

// The factory is not owned and must outlive this object; when it is null, ReadChild makes plain
// groups that allow any children.
DataGroupSerializationJSON::DataGroupSerializationJSON(DataGroupFactory* factory, bool include_ids,
                                                       bool include_transient_values)
    : includeIds_(include_ids), includeTransient_(include_transient_values), factory_(factory) {}

std::string DataGroupSerializationJSON::Serialize(const DataGroup& group) const {
  rapidjson::Document document;
  auto& allocator = document.GetAllocator();
  document.SetObject();
  // When ids are written, the root gets child index 0, which Deserialize ignores when it reads the
  // text back.
  document.AddMember(Key(group.GetName(), allocator), WriteGroup(group, 0, allocator), allocator);
  return WriteJson(document);
}

rapidjson::Value DataGroupSerializationJSON::WriteGroup(const DataGroup& group,
                                                        std::int64_t child_index,
                                                        Allocator& allocator) const {
  rapidjson::Value object(rapidjson::kObjectType);
  rapidjson::Value ids(rapidjson::kObjectType);
  for (const auto& value : group.GetDataValues()) {
    if (value->IsTransient() && !includeTransient_) continue;
    if (includeIds_)
      ids.AddMember(Key(value->GetName(), allocator), rapidjson::Value(value->GetId()), allocator);
    object.AddMember(Key(value->GetName(), allocator),
                     VariantToJson(value->GetVariant(), allocator), allocator);
  }
  const auto& children = group.GetChildGroups();
  for (std::size_t i = 0; i < children.size(); ++i) {
    const DataGroup& child = *children[i];
    rapidjson::Value written = WriteGroup(child, static_cast<std::int64_t>(i), allocator);
    // Only for the lookup, so the name is referred to and not copied; the members added below get
    // copies of their own.
    const rapidjson::Value name(rapidjson::StringRef(
        child.GetName().data(), static_cast<rapidjson::SizeType>(child.GetName().size())));
    const auto existing = object.FindMember(name);
    if (existing == object.MemberEnd()) {
      object.AddMember(Key(child.GetName(), allocator), written, allocator);
      continue;
    }
    // A repeated name holds an array, which moves to the end; the last member takes the place
    // of the removed one.
    rapidjson::Value array;
    if (existing->value.IsArray()) {
      // RapidJSON moves on assignment and on PushBack and leaves null behind, so the earlier
      // children are already in array when the member is removed.
      array = existing->value;
    } else {
      array.SetArray();
      array.PushBack(existing->value, allocator);
    }
    array.PushBack(written, allocator);
    object.RemoveMember(existing);
    object.AddMember(Key(child.GetName(), allocator), array, allocator);
  }
  if (includeIds_) {
    ids.AddMember("this", rapidjson::Value(group.GetId()), allocator);
    ids.AddMember("child_index", rapidjson::Value(static_cast<int64_t>(child_index)), allocator);
    object.AddMember("ids", ids, allocator);
  }
  return object;
}

bool DataGroupSerializationJSON::Deserialize(DataGroup& group, const std::string& text) const {
  rapidjson::Document document;
  JsonParseFailure failure;
  if (!ParseJson(text, document, failure)) {
    LogJsonParseError(text, failure);
    return false;
  }
  return Deserialize(group, document);
}

bool DataGroupSerializationJSON::Deserialize(DataGroup& group,
                                             const rapidjson::Value& document) const {
  if (!document.IsObject()) return false;
  const rapidjson::Value* content = nullptr;
  // If the name occurs twice, the first member is read.
  for (const auto& member : document.GetObject()) {
    if (member.name ==
        rapidjson::StringRef(group.GetName().data(),
                             static_cast<rapidjson::SizeType>(group.GetName().size()))) {
      content = &member.value;
      break;
    }
  }
  if (content == nullptr) return false;
  // Counted before the group is touched, so a refusal leaves it unchanged.
  const std::size_t objects = CountObjects(*content);
  if (objects > kMaxGroups) {
    CORVANE_LOG(ERROR, log::Data) << "Refused to read `" << group.GetName() << "`: its text holds "
                                  << objects << " groups, more than " << kMaxGroups;
    return false;
  }
  // Objects use up the limit first: with 150000 of them, 50000 other list elements may still
  // become groups.
  GroupBudget budget{kMaxGroups - objects};
  if (content->IsObject()) ReadGroup(*content, group, budget);
  // What was read up to the limit stays in the group even though the result is false.
  if (budget.exceeded) {
    CORVANE_LOG(ERROR, log::Data) << "Stopped reading `" << group.GetName()
                                  << "`: its text makes more than " << kMaxGroups << " groups";
    return false;
  }
  return true;
}

std::int64_t DataGroupSerializationJSON::ReadGroup(const rapidjson::Value& object, DataGroup& group,
                                                   GroupBudget& budget) const {
  std::int64_t child_index = -1;
  // Children with a stored index, inserted in index order once the object is read.
  std::map<std::int64_t, std::unique_ptr<DataGroup>> set_aside;
  std::size_t nextValue = 0;
  for (const auto& member : object.GetObject()) {
    const std::string_view name = NameOf(member.name);
    const rapidjson::Value& json = member.value;
    if (name == "ids") {
      // The name is reserved: when ids are not wanted, the member is skipped and not taken for a
      // child.
      if (!includeIds_ || !json.IsObject()) continue;
      // Serialize writes the ids last, when undeclared values have already been added on reading,
      // so their ids find an owner too.
      std::size_t nextIdOwner = 0;
      for (const auto& id : json.GetObject()) {
        if (!id.value.IsInt()) continue;
        const std::string_view key = NameOf(id.name);
        if (key == "this") {
          group.SetId(id.value.GetInt());
        } else if (key == "child_index") {
          child_index = id.value.GetInt();
        } else if (DataValueBase* value = FindValue(group, key, nextIdOwner)) {
          value->SetId(id.value.GetInt());
        }
      }
      continue;
    }
    // Tested first because an array or object may belong to a declared value; only names without a
    // value can become children.
    if (DataValueBase* value = FindValue(group, name, nextValue)) {
      value->LoadVariant(JsonToVariant(json));
    } else if (json.IsArray()) {
      const std::string child_name(name);
      for (const auto& element : json.GetArray())
        ReadChild(child_name, element, group, set_aside, budget);
    } else if (json.IsObject()) {
      ReadChild(std::string(name), json, group, set_aside, budget);
    } else if (!group.AcceptsUndeclaredValues()) {
      continue;
    } else if (json.IsString()) {
      group.AddDataValue(std::make_unique<DataValue<std::string>>(
          std::string(name), std::string(json.GetString(), json.GetStringLength()), "", false,
          false));
    } else if (json.IsBool()) {
      group.AddDataValue(
          std::make_unique<DataValue<bool>>(std::string(name), json.GetBool(), "", false, false));
    } else if (json.IsNumber()) {
      // Integers are stored as doubles too; null matches no branch and adds nothing.
      group.AddDataValue(std::make_unique<DataValue<double>>(std::string(name), json.GetDouble(),
                                                             "", false, false));
    }
  }
  // The map yields ascending indexes, which give only the order: children stored with 7 and 2 are
  // inserted as 2, then 7, later than those without an index, at the places InsertionIndexFor
  // chooses.
  for (auto& [index, child] : set_aside) {
    const std::size_t position = group.InsertionIndexFor(*child);
    group.InsertChildGroup(std::move(child), position);
  }
  return child_index;
}

void DataGroupSerializationJSON::ReadChild(
    const std::string& name, const rapidjson::Value& element, DataGroup& group,
    std::map<std::int64_t, std::unique_ptr<DataGroup>>& set_aside, GroupBudget& budget) const {
  // Objects were counted before the read, so only other elements draw on the budget: [1, 2] uses
  // two and makes two groups with nothing read into them.
  if (!element.IsObject()) {
    if (budget.left == 0) {
      budget.exceeded = true;
      return;
    }
    --budget.left;
  }
  std::unique_ptr<DataGroup> child =
      factory_ != nullptr ? factory_->Create(name)
                          : std::make_unique<DataGroup>(name, "", DataGroup::ALLOW_ANY_CHILDREN);
  const std::int64_t index = element.IsObject() ? ReadGroup(element, *child, budget) : -1;
  if (index == -1) {
    // Asked in a statement of its own, because moving child in the same call could empty it first.
    const std::size_t position = group.InsertionIndexFor(*child);
    group.InsertChildGroup(std::move(child), position);
  } else {
    // Of two children with one index, the later one stays.
    set_aside[index] = std::move(child);
  }
}

}  // namespace corvane::data
