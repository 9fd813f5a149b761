#pragma once
// A value with a set flag: the type of every field of the metadata records. An unset Optional
// still holds a value, T's default, so readers never meet an unconstructed one.

#include <utility>

namespace corvane::metadata {

template <typename T>
class Optional {
 public:
  Optional() = default;
  // An Optional made from a value is set.
  Optional(T value) : value_(std::move(value)), set_(true) {}  // NOLINT: implicit on purpose

  // Assigning a value sets the flag; the serializers fill a record this way.
  Optional& operator=(T value) {
    value_ = std::move(value);
    set_ = true;
    return *this;
  }

  bool IsSet() const { return set_; }
  const T& Value() const { return value_; }
  // The value for changing in place; changing it does not set the flag.
  T& MutableValue() { return value_; }

  // Back to unset, holding T's default again.
  void Unset() {
    value_ = T();
    set_ = false;
  }

  bool operator==(const Optional& other) const {
    return set_ == other.set_ && value_ == other.value_;
  }
  bool operator!=(const Optional& other) const { return !(*this == other); }

 private:
  T value_ = T();
  bool set_ = false;
};

}  // namespace corvane::metadata
