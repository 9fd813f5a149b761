#pragma once
// A tagged union over a fixed list of alternative types that holds exactly one of them or nothing
// (undefined). Move-only: a moved-from text or list is left empty but keeps its type.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/core/noncopyable.h"

namespace corvane {

template <typename... Ts>
class variant : private corvane::noncopyable {
 public:
  // The state of a variant that holds nothing.
  struct undefined_type {
    bool operator==(const undefined_type&) const { return true; }
  };
  using Tag = std::uint64_t;

  template <typename T>
  static constexpr bool IsAlternative = (std::is_same_v<T, Ts> || ...);

  variant() noexcept = default;

  // Holds a copy (or the moved value) of one alternative; other types do not convert.
  template <typename T, typename = std::enable_if_t<IsAlternative<std::decay_t<T>>>>
  variant(T&& value) : storage_(std::in_place_type<std::decay_t<T>>, std::forward<T>(value)) {}

  // A text literal holds a std::string (never a bool, which a pointer would otherwise become).
  template <typename S = std::string, typename = std::enable_if_t<IsAlternative<S>>>
  variant(const char* text) : storage_(std::in_place_type<std::string>, text) {}

  variant(variant&& other) noexcept : storage_(std::move(other.storage_)) {
    other.EmptyMovedFrom();
  }
  variant& operator=(variant&& other) noexcept {
    if (this != &other) {
      storage_ = std::move(other.storage_);
      other.EmptyMovedFrom();
    }
    return *this;
  }

  bool IsUndefined() const { return storage_.index() == 0; }

  // Whether it holds T; a type that is not an alternative is never held.
  template <typename T>
  bool Is() const {
    if constexpr (IsAlternative<T>) {
      return std::holds_alternative<T>(storage_);
    } else {
      return false;
    }
  }

  // The held T, or null when it holds another alternative or nothing.
  template <typename T>
  const T* GetIf() const {
    if constexpr (IsAlternative<T>) {
      return std::get_if<T>(&storage_);
    } else {
      return nullptr;
    }
  }

  // The held T; only valid when Is<T>().
  template <typename T>
  const T& Get() const {
    return *GetIf<T>();
  }

  // Calls f with the held alternative, or with undefined_type.
  template <typename F>
  decltype(auto) Visit(F&& f) const {
    return std::visit(std::forward<F>(f), storage_);
  }

  Tag GetTag() const { return storage_.index(); }
  template <typename T>
  static constexpr Tag TagOf() {
    static_assert(IsAlternative<T> || std::is_same_v<T, undefined_type>, "not an alternative");
    return IndexOf<T, undefined_type, Ts...>();
  }

  void AssignString(std::string&& text) { storage_.template emplace<std::string>(std::move(text)); }
  void AssignStringList(std::vector<std::string>&& texts) {
    storage_.template emplace<std::vector<std::string>>(std::move(texts));
  }
  const std::string* GetIfString() const { return GetIf<std::string>(); }

  // Same alternative with equal contents; two undefined variants are equal.
  bool operator==(const variant& other) const { return storage_ == other.storage_; }
  bool operator!=(const variant& other) const { return !(*this == other); }

 private:
  template <typename T, typename First, typename... Rest>
  static constexpr Tag IndexOf() {
    if constexpr (std::is_same_v<T, First>) {
      return 0;
    } else {
      return 1 + IndexOf<T, Rest...>();
    }
  }

  template <typename T, typename = void>
  struct HasClear : std::false_type {};
  template <typename T>
  struct HasClear<T, std::void_t<decltype(std::declval<T&>().clear())>> : std::true_type {};

  void EmptyMovedFrom() {
    std::visit(
        [](auto& held) {
          if constexpr (HasClear<std::decay_t<decltype(held)>>::value) held.clear();
        },
        storage_);
  }

  std::variant<undefined_type, Ts...> storage_;
};

}  // namespace corvane
