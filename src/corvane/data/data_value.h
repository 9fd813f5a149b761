#pragma once
// The typed leaves of the data tree. A DataValue<T> holds its value, default, named constants and
// an optional constraint; Set clamps, records undo, tells connected clients and calls observers
// (except the sender's). "SetData" and "DidSetData" reach Set from commands.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/data/action_list.h"
#include "corvane/data/callback_handle_list.h"
#include "corvane/data/caller_id.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data.h"
#include "corvane/data/data_command.h"
#include "corvane/data/data_constraint.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/data_variant.h"
#include "corvane/data/value_text.h"
#include "corvane/data/value_variant.h"

namespace corvane::data {

// The value types a constraint clamps; they also answer "MIN", "MAX" and "ORIGIN" without having
// those named values.
template <class T>
inline constexpr bool kIsClampedValue = std::is_same_v<T, bool> || std::is_same_v<T, int> ||
                                        std::is_same_v<T, unsigned> || std::is_same_v<T, double>;

// The limits of a clamped type without a constraint; undefined for other names.
template <class T>
Variant NamedValueFallback(const std::string& name) {
  static_assert(kIsClampedValue<T>);
  if constexpr (std::is_same_v<T, unsigned>) {
    if (name == "ORIGIN") return Variant(0);  // an int, as the interface expects
  }
  if (name == "MIN") return Variant(std::numeric_limits<T>::lowest());
  if (name == "MAX") return Variant(std::numeric_limits<T>::max());
  if (name == "ORIGIN") return Variant(T{});
  return Variant();
}

// The "SetData" command of an undo pair: addressed by id, the value's name as object type.
std::unique_ptr<DataCommand> MakeSetDataCommand(std::int32_t id, const std::string& name);

class DataValueBase : public Data {
 public:
  DataValueBase(std::string name, const char* description, bool transient, bool skip_undo);
  ~DataValueBase() override;

  // Copies another value of the same type directly (no clamping, undo, message or callbacks),
  // with its constraint and named values; does nothing for another type.
  virtual void CopyFrom(const DataValueBase& other) = 0;
  // A new value of the same type, name, default, flags and contents, outside any tree.
  virtual std::unique_ptr<DataValueBase> Clone() const = 0;
  virtual std::string ToString() const = 0;
  // Stores the value read from text directly; false, unchanged, when the text does not read.
  virtual bool FromString(const std::string& text) = 0;
  virtual Variant GetVariant() const = 0;
  // Stores a converted variant directly (clamped when constrained); false when not accepted.
  virtual bool LoadVariant(const Variant& variant) = 0;
  // A named constant, or the type's "MIN"/"MAX"/"ORIGIN"; undefined when there is none.
  virtual Variant GetNamedValue(const std::string& name) const = 0;
  virtual std::vector<std::string> NamedValueNames() const = 0;
  // Sets a converted variant like Set; an unsuitable variant does nothing.
  virtual void SetVariant(const Variant& variant, const CallerID* sender) = 0;

  const char* GetDescription() const { return description_; }
  bool IsTransient() const { return transient_ != 0; }
  bool SkipsUndo() const { return skipUndo_ != 0; }
  // Observers told that the value changed, without the value.
  CallbackHandleList<>& GetChangeCallbacks() { return changeCallbacks_; }

 protected:
  CallbackHandleList<> changeCallbacks_;

 private:
  const char* description_;
  std::int32_t transient_;
  std::int32_t skipUndo_;
};

// What a value of a type without bounds holds in place of a constraint.
struct NoConstraint {};

template <class T>
class DataValue final : public DataValueBase {
 public:
  using Constraint = std::conditional_t<kIsClampedValue<T>, DataConstraint<T>, NoConstraint>;
  using Callback = std::function<void(const T&)>;
  using Handles = std::vector<std::unique_ptr<CallbackHandleBase>>;

  DataValue(std::string name, T default_value, const char* description, bool transient = false,
            bool skip_undo = false)
      : DataValueBase(std::move(name), description, transient, skip_undo),
        value_(default_value),
        default_(std::move(default_value)) {}

  const T& Get() const { return value_; }
  const T& GetDefault() const { return default_; }
  const Constraint* GetConstraint() const { return constraint_.get(); }

  // The one change with undo and notification. A clamped value reaches the sender's observers
  // too, so the sender learns what was stored.
  void Set(T value, const CallerID* sender = nullptr) {
    bool clamped = false;
    if constexpr (std::is_same_v<T, double>) {
      if (std::isnan(value)) return;
    }
    if constexpr (kIsClampedValue<T>) {
      if (constraint_) {
        if (value < constraint_->GetMinimum()) {
          value = constraint_->GetMinimum();
          clamped = true;
        } else if (value > constraint_->GetMaximum()) {
          value = constraint_->GetMaximum();
          clamped = true;
        }
      }
    }

    ActionList* actions = nullptr;
    std::int32_t action = -1;
    // An object whose wanted id was refused shares that id with another object: undo records
    // and change messages under it would reach the other one.
    DataRegistry* registry = IsRegistered() ? GetRegistry() : nullptr;
    if (registry != nullptr) {
      actions = registry->GetActionList();
      if (actions != nullptr && !actions->IsRecordingPaused() && !SkipsUndo() &&
          !(value == value_)) {
        auto redo = MakeSetDataCommand(GetId(), GetName());
        redo->SetParameter("data", ValueToVariant(value));
        auto undo = MakeSetDataCommand(GetId(), GetName());
        undo->SetParameter("data", GetVariant());
        if (!actions->HasOpenActionFor(GetId())) action = actions->BeginAction(std::string());
        actions->Record(std::move(undo), std::move(redo), true);
      }
      value_ = value;
      if (registry->CanSendChanges()) {
        DataCommand change("DidSetData", GetId(), GetName());
        change.SetParameter("data", GetVariant());
        registry->SendChange(change);
      }
    } else {
      value_ = value;
    }

    const CallerID* skipped = clamped ? nullptr : sender;
    typedCallbacks_.Invoke(value, skipped);
    changeCallbacks_.Invoke(skipped);
    if (action >= 0) actions->EndAction(action);
  }

  // Installs (or, with none, removes) the constraint and publishes its bounds; a current value
  // outside the new bounds is clamped at once through Set.
  void SetConstraint(std::unique_ptr<Constraint> constraint) {
    static_assert(kIsClampedValue<T>, "only numbers and bools are constrained");
    constraint_ = std::move(constraint);
    if (!namedValues_.empty()) {
      namedValues_.erase("MIN");
      namedValues_.erase("MAX");
      namedValues_.erase("ORIGIN");
    }
    if (!constraint_) {
      implicitNames_ = static_cast<std::uint8_t>(implicitNames_ & ~kBounds);
      return;
    }
    // "MIN", "MAX" and "ORIGIN" now name the constraint's bounds.
    implicitNames_ |= kBounds;
    if (value_ < constraint_->GetMinimum() || value_ > constraint_->GetMaximum()) {
      const CallerID nobody;
      Set(value_, &nobody);
    }
  }

  void SetNamedValue(const std::string& name, T value) {
    implicitNames_ = static_cast<std::uint8_t>(implicitNames_ & ~ImplicitBit(name));
    namedValues_[name] = std::move(value);
  }

  // Registers an observer of the new value and calls it once at once with the current value.
  void AddCallback(Handles& handles, Callback callback, const CallerID* registrant) {
    auto handle = typedCallbacks_.Add(callback, registrant);
    callback(value_);
    handles.push_back(std::move(handle));
  }
  CallbackHandleList<const T&>& GetTypedCallbacks() { return typedCallbacks_; }

  CommandResponse OnSetData(const DataCommand& command, const CallerID& sender) {
    const Variant data = command.GetParameter("data");
    if (data.IsUndefined()) return CommandResponse("No valid 'data' parameter to read from!");
    T converted{};
    if (!ValueFromVariant(data, converted)) {
      return CommandResponse("Could not successfully deserialize the data parameter!");
    }
    Set(std::move(converted), &sender);
    return CommandResponse();
  }

  void CopyFrom(const DataValueBase& other) override {
    const auto* same = dynamic_cast<const DataValue<T>*>(&other);
    if (same == nullptr) return;
    value_ = same->value_;
    if constexpr (kIsClampedValue<T>) {
      if (same->constraint_) SetConstraint(std::make_unique<Constraint>(*same->constraint_));
    }
    if (same != this) {
      // The other's named values, each with an entry of its own: they are the other's default and
      // bounds, not this value's.
      std::map<std::string, T> copied = same->namedValues_;
      for (const auto& [name, bit] : kImplicitNames) {
        if ((same->implicitNames_ & bit) != 0) copied[name] = same->ImplicitValue(bit);
      }
      namedValues_ = std::move(copied);
      implicitNames_ = 0;
    }
  }

  std::unique_ptr<DataValueBase> Clone() const override {
    auto clone = std::make_unique<DataValue<T>>(GetName(), default_, GetDescription(),
                                                IsTransient(), SkipsUndo());
    clone->CopyFrom(*this);
    return clone;
  }

  std::string ToString() const override { return ValueToText(value_); }

  bool FromString(const std::string& text) override {
    T parsed{};
    if (!ValueFromText(text, parsed)) return false;
    value_ = std::move(parsed);
    return true;
  }

  Variant GetVariant() const override { return ValueToVariant(value_); }

  bool LoadVariant(const Variant& variant) override {
    T converted{};
    if (!ValueFromVariant(variant, converted)) return false;
    value_ = std::move(converted);
    if constexpr (kIsClampedValue<T>) {
      if (constraint_) {
        if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(value_)) {
            value_ = default_;
            return true;
          }
        }
        value_ = constraint_->Clamp(value_);
      }
    }
    return true;
  }

  Variant GetNamedValue(const std::string& name) const override {
    if (const std::uint8_t bit = ImplicitBit(name); (implicitNames_ & bit) != 0) {
      return ValueToVariant(ImplicitValue(bit));
    }
    const auto found = namedValues_.find(name);
    if (found != namedValues_.end()) return ValueToVariant(found->second);
    if constexpr (kIsClampedValue<T>) return NamedValueFallback<T>(name);
    return Variant();
  }

  std::vector<std::string> NamedValueNames() const override {
    std::vector<std::string> names;
    names.reserve(namedValues_.size() + std::size(kImplicitNames));
    for (const auto& entry : namedValues_) names.push_back(entry.first);
    for (const auto& [name, bit] : kImplicitNames) {
      if ((implicitNames_ & bit) != 0) {
        names.insert(std::lower_bound(names.begin(), names.end(), name), name);
      }
    }
    return names;
  }

  void SetVariant(const Variant& variant, const CallerID* sender) override {
    T converted{};
    if (ValueFromVariant(variant, converted)) Set(std::move(converted), sender);
  }

 private:
  // The named values that stand for the default and the constraint's bounds without an entry of
  // their own, until they are set or copied: most values never change them, and a tree of them is
  // made on every restore.
  static constexpr std::uint8_t kDefault = 1, kMinimum = 2, kMaximum = 4, kOrigin = 8;
  static constexpr std::uint8_t kBounds = kMinimum | kMaximum | kOrigin;
  static constexpr std::pair<const char*, std::uint8_t> kImplicitNames[] = {
      {"DEFAULT", kDefault}, {"MIN", kMinimum}, {"MAX", kMaximum}, {"ORIGIN", kOrigin}};
  static std::uint8_t ImplicitBit(const std::string& name) {
    for (const auto& [implicit, bit] : kImplicitNames) {
      if (name == implicit) return bit;
    }
    return 0;
  }
  T ImplicitValue(std::uint8_t bit) const {
    if constexpr (kIsClampedValue<T>) {
      if (bit == kMinimum) return constraint_->GetMinimum();
      if (bit == kMaximum) return constraint_->GetMaximum();
      if (bit == kOrigin) return constraint_->GetOrigin();
    }
    return default_;
  }

  // "SetData" and "DidSetData".
  void AddStandardCommands() override {
    const auto handler = [this](const DataCommand& command, const CallerID& sender) {
      return OnSetData(command, sender);
    };
    AddCommand("SetData", CommandProcessor("Set a data value", handler));
    AddCommand("DidSetData", CommandProcessor("Set a data value", handler));
  }

  T value_;
  T default_;
  CallbackHandleList<const T&> typedCallbacks_;
  std::unique_ptr<Constraint> constraint_;
  std::uint8_t implicitNames_ = kDefault;
  std::map<std::string, T> namedValues_;
};

}  // namespace corvane::data
