#pragma once
// The identity of whoever sends a change: two identities are the same only if they are the same
// object, so a callback registered under an identity is skipped for that sender's own changes.

#include "corvane/core/noncopyable.h"

namespace corvane::data {

// An identity is its address: a copy would be somebody else.
struct CallerID : private corvane::noncopyable {
  CallerID() = default;
};

}  // namespace corvane::data
