#include "corvane/data/data_connection.h"

#include <algorithm>
#include <utility>

namespace corvane::data {
namespace {

// Takes the handle out of the list and destroys it; false when the list does not hold it.
bool DestroyFrom(DataConnection::HandleList& list, CallbackHandleBase* handle) {
  const auto it = std::find_if(list.begin(), list.end(),
                               [handle](const auto& held) { return held.get() == handle; });
  if (it == list.end()) return false;
  // Out of the list before it dies, so that nothing its destructor does can see it half-gone.
  std::unique_ptr<CallbackHandleBase> doomed = std::move(*it);
  list.erase(it);
  return true;
}

}  // namespace

DataConnection::~DataConnection() {
  handlesByObject_.clear();
  handles_.clear();
}

void DataConnection::RemoveHandle(CallbackHandleBase* handle) {
  if (DestroyFrom(handles_, handle)) return;
  for (auto it = handlesByObject_.begin(); it != handlesByObject_.end(); ++it) {
    if (DestroyFrom(it->second, handle)) {
      if (it->second.empty()) handlesByObject_.erase(it);
      return;
    }
  }
}

void DataConnection::KeepHandle(std::unique_ptr<CallbackHandleBase> handle) {
  handles_.push_back(std::move(handle));
}

void DataConnection::KeepHandle(const void* observed, std::unique_ptr<CallbackHandleBase> handle) {
  handlesByObject_[observed].push_back(std::move(handle));
}

void DataConnection::DropHandles(const void* observed) {
  const auto it = handlesByObject_.find(observed);
  if (it == handlesByObject_.end()) return;
  HandleList doomed = std::move(it->second);
  handlesByObject_.erase(it);
}

void DataConnection::DropAllHandles() {
  // Out of the members before they die, so that a destructor that reaches back finds them empty.
  std::map<const void*, HandleList> byObject = std::move(handlesByObject_);
  handlesByObject_.clear();
  byObject.clear();
  HandleList general = std::move(handles_);
  handles_.clear();
  general.clear();
}

std::size_t DataConnection::HandleCount() const {
  std::size_t count = handles_.size();
  for (const auto& [object, list] : handlesByObject_) count += list.size();
  return count;
}

}  // namespace corvane::data
