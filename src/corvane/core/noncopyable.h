#pragma once
// A base for classes whose objects are neither copied nor assigned: an identity, an owner of a
// resource, or an object others hold pointers to. Deriving from it says so in one word and also
// removes the implicit moves, as hand-written deleted copies did.

namespace corvane {

class noncopyable {
 protected:
  constexpr noncopyable() = default;
  ~noncopyable() = default;

 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace corvane
